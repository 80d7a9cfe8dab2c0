import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, register } from './helpers.js';
import { startYouTubeStandIn } from './youtube-stand-in.js';
import { artistFromChannel, parseIsoDuration } from '../providers/youtube.js';

const search = (client, q, permissive = true) =>
  client.get(`/api/youtube/search?${permissive ? 'permissive=1&' : ''}q=${encodeURIComponent(q)}`);

test('platform durations and channel names', () => {
  const durations = [['PT5M2S', 302], ['PT1H2M3S', 3723], ['PT45S', 45], ['PT3M', 180], ['P1DT1S', 86401], ['P0D', 0], ['garbage', 0], [undefined, 0]];
  for (const [text, seconds] of durations) assert.equal(parseIsoDuration(text), seconds, String(text));
  assert.equal(artistFromChannel('Chris Tomlin - Topic'), 'Chris Tomlin');
  assert.equal(artistFromChannel('Bethel Music'), 'Bethel Music');
});

describe('video search and import against the stand-in', () => {
  let standIn, svc, admin, member;
  before(async () => {
    standIn = await startYouTubeStandIn();
    svc = await startService({ env: { ...standIn.env, SELVARO_YOUTUBE_TIMEOUT_MS: '2500' } });
    admin = await register(svc, 'admin@example.org');
    member = await register(svc, 'ann@example.org');
  });
  after(async () => {
    await svc.close();
    await standIn.close();
  });

  test('search answers the details of each video, in the platform\'s order', async () => {
    standIn.calls.length = 0;
    const res = await search(admin, 'way maker');
    assert.equal(res.status, 200);
    assert.equal(res.data.configured, true);
    assert.equal(res.data.items.length, 12);
    assert.deepEqual(res.data.items[0], {
      videoId: 'wmk0Lx2Qv3A',
      title: 'Way Maker (Live)',
      channel: 'Sinach',
      duration: 302,
      views: 1234567,
      thumbnail: 'https://i.ytimg.com/vi/wmk0Lx2Qv3A/hqdefault.jpg',
      imported: false,
    });
    assert.equal(res.data.items[2].title, '<img src=x onerror="window.__pwned=1">Holy & <b>Bold</b>', 'texts as the platform has them, unescaped');
    assert.deepEqual(standIn.calls.map((c) => c.path), ['/youtube/v3/search', '/youtube/v3/videos']);
    assert.equal(standIn.calls[0].params.q, 'way maker');
    assert.equal(standIn.calls[0].params.videoCategoryId, undefined, 'permissive searches every category');

    standIn.calls.length = 0;
    await search(admin, 'way maker', false);
    assert.equal(standIn.calls[0].params.videoCategoryId, '10');
    assert.deepEqual((await search(admin, 'nothing at all')).data, { configured: true, items: [] });
  });

  test('import makes one song without chords; a second import answers the same song', async () => {
    const first = await admin.post('/api/youtube/import', { videoId: 'gr4ce0Amz1N' });
    assert.equal(first.status, 201);
    const song = first.data;
    assert.deepEqual(
      [song.title, song.artist, song.duration, song.youtubeId, song.thumbnail, song.hasChords, song.beats],
      ['Amazing Grace (My Chains Are Gone)', 'Chris Tomlin', 271, 'gr4ce0Amz1N', 'https://i.ytimg.com/vi/gr4ce0Amz1N/hqdefault.jpg', false, []],
    );
    const again = await admin.post('/api/youtube/import', { videoId: 'gr4ce0Amz1N' });
    assert.deepEqual([again.status, again.data.id], [200, song.id]);
    const [x, y] = await Promise.all(['kngOfKngs01', 'kngOfKngs01'].map((videoId) => admin.post('/api/youtube/import', { videoId })));
    assert.equal(x.data.id, y.data.id, 'two imports started together make one song');
    const catalog = (await member.get('/api/songs')).data;
    assert.equal(catalog.filter((s) => s.youtubeId === 'gr4ce0Amz1N').length, 1);
    assert.equal(catalog.filter((s) => s.youtubeId === 'kngOfKngs01').length, 1);

    const found = (await search(admin, 'grace')).data.items;
    assert.deepEqual(found.filter((v) => v.imported).map((v) => v.videoId).sort(), ['gr4ce0Amz1N', 'kngOfKngs01']);
  });

  test('a video id as search text puts that video first', async () => {
    const items = (await search(admin, 'bl3ss1ngs01')).data.items;
    assert.equal(items[0].videoId, 'bl3ss1ngs01');
    assert.equal(items.filter((v) => v.videoId === 'bl3ss1ngs01').length, 1);
  });

  test('bad input and callers without the right get clear errors and reach nothing', async () => {
    standIn.calls.length = 0;
    const cases = [
      [admin, () => search(admin, ' '.repeat(5)), 400, /search for/],
      [admin, () => search(admin, 'x'.repeat(2000)), 400, /500 characters/],
      [admin, () => admin.get('/api/youtube/search'), 400, /Invalid request/],
      [member, () => search(member, 'way maker'), 403, /administrator/],
      [null, () => search(svc.client(), 'way maker'), 401, /sign in/],
      [admin, () => admin.post('/api/youtube/import', { videoId: '../../x' }), 400, /Invalid request/],
      [admin, () => admin.post('/api/youtube/import', {}), 400, /Invalid request/],
      [member, () => member.post('/api/youtube/import', { videoId: 'h0lyF0rev01' }), 403, /administrator/],
    ];
    for (const [, call, status, message] of cases) {
      const res = await call();
      assert.equal(res.status, status);
      assert.match(res.data.error, message);
    }
    assert.deepEqual(standIn.calls, [], 'the platform was never asked');
    const unknown = await admin.post('/api/youtube/import', { videoId: 'n0tTh3r3x01' });
    assert.equal(unknown.status, 404);
    assert.match(unknown.data.error, /not found on YouTube/);
  });

  test('platform failures become clear errors, never 500, and import nothing', async () => {
    const songsBefore = (await admin.get('/api/songs')).data.length;
    const modes = [
      ['quota', 503, /quota/],
      ['bad-key', 502, /refused the key/],
      ['html', 502, /could not be read/],
      ['empty', 502, /could not be read/],
      ['hang', 504, /did not answer in time/],
    ];
    try {
      for (const [mode, status, message] of modes) {
        standIn.setMode(mode);
        for (const res of [await search(admin, 'way maker'), await admin.post('/api/youtube/import', { videoId: 'h0lyF0rev01' })]) {
          assert.equal(res.status, status, mode);
          assert.match(res.data.error, message, mode);
          assert.doesNotMatch(res.data.error, /stand-in-key/);
        }
      }
    } finally {
      standIn.setMode('ok');
    }
    assert.equal((await admin.get('/api/songs')).data.length, songsBefore);
  });
});

test('without a key search says so and import refuses with a clear message', async () => {
  const svc = await startService();
  try {
    const admin = await register(svc, 'admin@example.org');
    assert.deepEqual((await search(admin, 'way maker')).data, { configured: false, items: [] });
    const res = await admin.post('/api/youtube/import', { videoId: 'wmk0Lx2Qv3A' });
    assert.equal(res.status, 503);
    assert.match(res.data.error, /not set up/);
  } finally {
    await svc.close();
  }
});
