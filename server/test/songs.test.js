import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import http from 'node:http';
import { startService, register, upload, wavBytes, sampleAnalysis, listDir, until } from './helpers.js';
import { readMidi } from './midi-reader.js';
import * as songs from '../data/songs.js';

describe('catalogue', () => {
  let svc, admin, member, song;
  before(async () => {
    svc = await startService();
    admin = await register(svc, 'admin@example.org');
    member = await register(svc, 'member@example.org');
    const res = await upload(admin);
    assert.equal(res.status, 201, JSON.stringify(res.data));
    song = res.data;
  });
  after(() => svc.close());

  test('upload, then list, full record and a byte range of the audio', async () => {
    assert.deepEqual((await svc.client().get('/api/meta')).data, {
      categories: ['Praise & Worship', 'Contemporary Worship', 'Gospel', 'Hymns', 'Soul Music', 'African Gospel'],
      providers: [],
      mail: false,
      uploadLimitBytes: 50 * 1024 * 1024,
    });
    assert.equal(song.title, 'Amazing Grace');
    assert.deepEqual(song.beats, sampleAnalysis.beats);
    assert.deepEqual(song.chords, sampleAnalysis.chords);
    assert.deepEqual(song.chordSpans.map((s) => s.c), ['G', 'Em', 'C', 'D7', 'N.C.']);
    assert.equal(song.timeSig, '4/4');

    const list = await member.get('/api/songs');
    const item = list.data.find((s) => s.id === song.id);
    assert.deepEqual(
      { ...item, createdAt: typeof item.createdAt },
      {
        id: song.id, title: 'Amazing Grace', artist: 'Trad.', key: 'G', bpm: 120, duration: 4, category: 'Hymns',
        nBeats: 8, hasChords: true, demo: false, plays: 0, createdAt: 'number',
        audioUrl: `/audio/${song.id}.wav`, chords: ['G', 'Em', 'C', 'D7'], changes: 'G Em C D7',
      },
    );
    assert.deepEqual((await member.get(`/api/songs/${song.id}`)).data, song);

    const wav = wavBytes();
    const range = await member.call('GET', song.audioUrl, { headers: { Range: 'bytes=44-99' }, raw: true });
    assert.equal(range.status, 206);
    assert.equal(range.headers.get('content-range'), `bytes 44-99/${wav.length}`);
    assert.equal(range.headers.get('content-type'), 'audio/wav');
    assert.match(range.headers.get('cache-control'), /immutable/);
    assert.deepEqual(Buffer.from(await range.arrayBuffer()), wav.subarray(44, 100));
    assert.equal((await member.get('/api/songs/nope')).status, 404);
  });

  test('the list answers 304 to its ETag until the catalogue changes, and is compressed', async () => {
    const first = await member.call('GET', '/api/songs', { headers: { 'Accept-Encoding': 'br' }, raw: true });
    const etag = first.headers.get('etag');
    assert.equal(first.headers.get('content-encoding'), 'br');
    // fetch decodes the body itself; the bytes must still be the same JSON.
    assert.ok(Array.isArray(await first.json()));
    const same = await member.call('GET', '/api/songs', { headers: { 'If-None-Match': etag }, raw: true });
    assert.equal(same.status, 304);
    const listed = await member.call('GET', '/api/songs', { headers: { 'If-None-Match': `"old", W/${etag}` }, raw: true });
    assert.equal(listed.status, 304, 'a list of tags, weak or not, is understood');
    // A play is not a catalogue change: the list stays 304 and its tag stays.
    assert.deepEqual((await member.post(`/api/songs/${song.id}/play`)).data, { plays: 1, counted: true });
    const played = await member.call('GET', '/api/songs', { headers: { 'If-None-Match': etag }, raw: true });
    assert.equal(played.status, 304);
    assert.equal((await member.get(`/api/songs/${song.id}`)).data.plays, 1, 'the full record counts at once');
    assert.equal((await admin.patch(`/api/songs/${song.id}`, { album: 'Hymnal' })).status, 200);
    const changed = await member.call('GET', '/api/songs', { headers: { 'If-None-Match': etag, 'Accept-Encoding': 'gzip' }, raw: true });
    assert.equal(changed.status, 200);
    assert.notEqual(changed.headers.get('etag'), etag);
    assert.equal(changed.headers.get('content-encoding'), 'gzip');
    assert.equal((await changed.json()).find((s) => s.id === song.id).plays, 1, 'plays join the list with the next change');
  });

  test('plays count members once per opening; favourites belong to each member', async () => {
    const anon = svc.client();
    assert.equal((await anon.post(`/api/songs/${song.id}/play`)).status, 401);
    assert.deepEqual((await member.post(`/api/songs/${song.id}/play`)).data, { plays: 1, counted: false }, 'a repeat at once counts no more');
    assert.deepEqual((await admin.post(`/api/songs/${song.id}/play`)).data, { plays: 2, counted: true });
    assert.equal((await anon.post(`/api/songs/${song.id}/favorite`)).status, 401);
    assert.equal((await member.post('/api/songs/nope/play')).status, 404);

    assert.deepEqual((await member.post(`/api/songs/${song.id}/favorite`)).data, { favorite: true });
    assert.deepEqual((await member.get('/api/auth/me')).data.favorites, [song.id]);
    assert.deepEqual((await admin.get('/api/auth/me')).data.favorites, [], "one member's favourite is not another's");
    assert.deepEqual((await member.post(`/api/songs/${song.id}/favorite`)).data, { favorite: false });
    assert.deepEqual((await member.get('/api/auth/me')).data.favorites, []);
  });

  test('members and visitors never reach administrators\' calls', async () => {
    const anon = svc.client();
    const calls = [
      ['POST', '/api/songs', () => ({ body: (async () => null)() })],
      ['PATCH', `/api/songs/${song.id}`, () => ({ json: { category: 'Gospel' } })],
      ['PATCH', `/api/songs/${song.id}`, () => ({ json: { edit: { from: 0, to: 0, label: 'C' } } })],
      ['DELETE', `/api/songs/${song.id}`, () => ({})],
      ['GET', '/api/admin/users', () => ({})],
    ];
    for (const [method, url, opts] of calls) {
      const o = opts();
      if (method === 'POST') {
        const m = await upload(member);
        const a = await upload(anon);
        assert.deepEqual([m.status, a.status], [403, 401], `${method} ${url}`);
        continue;
      }
      assert.equal((await member.call(method, url, o)).status, 403, `member ${method} ${url}`);
      assert.equal((await anon.call(method, url, o)).status, 401, `visitor ${method} ${url}`);
    }
    const after = (await member.get(`/api/songs/${song.id}`)).data;
    assert.equal(after.category, 'Hymns');
    assert.deepEqual(after.chords, sampleAnalysis.chords);
  });

  test('chord edits answer the whole chord list; analysis patches replace the timing', async () => {
    const edit = await admin.patch(`/api/songs/${song.id}`, { edit: { from: 2, to: 3, label: 'Am7' } });
    assert.equal(edit.status, 200);
    assert.deepEqual(edit.data.chords, ['G', 'G', 'Am7', 'Am7', 'C', 'C', 'D7', 'N.C.']);
    assert.deepEqual((await admin.patch(`/api/songs/${song.id}`, { edit: { from: 7, to: 7, label: 'N.C.' } })).data.chords.at(-1), 'N.C.');

    const refused = [
      ['past the last beat', { edit: { from: 6, to: 8, label: 'C' } }],
      ['reversed range', { edit: { from: 3, to: 2, label: 'C' } }],
      ['unknown chord', { edit: { from: 0, to: 0, label: 'H7' } }],
      ['unequal beats and chords', { analysis: { ...sampleAnalysis, chords: ['C'] } }],
      ['descending beats', { analysis: { ...sampleAnalysis, beats: [0.5, 1, 0.9, 2, 2.5, 3, 3.5, 4] } }],
      ['negative time', { analysis: { ...sampleAnalysis, beats: [-1, 1, 1.5, 2, 2.5, 3, 3.5, 4] } }],
      ['time as text', { analysis: { ...sampleAnalysis, beats: ['0.5', 1, 1.5, 2, 2.5, 3, 3.5, 4] } }],
      ['bad key', { analysis: { ...sampleAnalysis, key: 'H' } }],
      ['unknown category', { category: 'Polka' }],
      ['unknown field', { plays: 1000 }],
      ['empty body', {}],
    ];
    for (const [what, body] of refused) {
      const res = await admin.patch(`/api/songs/${song.id}`, body);
      assert.equal(res.status, 400, what);
      assert.equal(typeof res.data.error, 'string', what);
    }
    assert.deepEqual((await admin.get(`/api/songs/${song.id}`)).data.chords, ['G', 'G', 'Am7', 'Am7', 'C', 'C', 'D7', 'N.C.'], 'refused patches change nothing');

    // Shifting earlier floors the first beats at 0: equal neighbours are fine.
    const shifted = { bpm: 96.04, key: 'Em', duration: 3.5, beats: [0, 0, 0.4004, 1.2], chords: ['Em', 'Em', '', 'B7'] };
    const res = await admin.patch(`/api/songs/${song.id}`, { analysis: shifted });
    assert.equal(res.status, 200);
    assert.deepEqual(
      [res.data.bpm, res.data.key, res.data.duration, res.data.beats, res.data.chords, res.data.nBeats, res.data.hasChords],
      [96, 'Em', 3.5, [0, 0, 0.4, 1.2], ['Em', 'Em', 'N.C.', 'B7'], 4, true],
    );

    const meta = await admin.patch(`/api/songs/${song.id}`, { category: 'Gospel', album: ' Live ', year: '1999' });
    assert.deepEqual([meta.data.category, meta.data.album, meta.data.year], ['Gospel', 'Live', '1999']);
    assert.equal((await admin.patch(`/api/songs/${song.id}`, { album: '' })).data.album, undefined);
  });

  test('the MIDI file holds one chord per run at the beat times', async () => {
    const up = await upload(admin, {
      title: 'Midi Check',
      analysis: { bpm: 100, key: 'C', duration: 6, beats: [0.2, 0.8, 1.4, 2.0, 2.6, 3.2], chords: ['C', 'C', 'Am', 'N.C.', 'F#7', 'F#7'] },
    });
    const res = await member.call('GET', `/api/songs/${up.data.id}/midi`, { raw: true });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'audio/midi');
    assert.match(res.headers.get('content-disposition'), /^attachment; filename="Midi Check - Trad\.\.mid"/);
    const midi = readMidi(await res.arrayBuffer());
    assert.equal(midi.unclosed, 0);
    assert.equal(midi.trackName, 'Midi Check');
    const chords = new Map();
    for (const n of midi.notes) {
      const k = `${n.start.toFixed(3)}-${n.end.toFixed(3)}`;
      chords.set(k, [...(chords.get(k) ?? []), n.note].sort((a, b) => a - b));
    }
    assert.deepEqual([...chords], [
      ['0.200-1.400', [60, 64, 67]], // C major from middle C
      ['1.400-2.000', [57, 60, 64]], // A minor, root below middle C
      ['2.600-3.800', [66, 70, 73, 76]], // F#7 until one beat after the last
    ]);
    for (const n of midi.notes) assert.ok(n.note >= 48 && n.note <= 84, 'piano register');

    // The steady file of the same song: the song's tempo from the start, no lead-in, one
    // change per run on the beat grid.
    const steady = readMidi(await (await member.call('GET', `/api/songs/${up.data.id}/midi?mode=steady`, { raw: true })).arrayBuffer());
    assert.deepEqual(steady.tempos.map((e) => e.usPerQuarter), [600000]);
    assert.deepEqual([...new Set(steady.notes.map((n) => n.start.toFixed(3)))], ['0.000', '1.200', '2.400']);
    assert.equal((await member.call('GET', `/api/songs/${up.data.id}/midi?mode=fast`, { raw: true })).status, 400);

    const bare = await upload(admin, { title: 'No chords', analysis: '' });
    assert.equal(bare.data.hasChords, false);
    assert.equal((await member.get(`/api/songs/${bare.data.id}/midi`)).status, 404);
  });

  test('details corrected by hand are checked as an upload is, and move the catalogue version', async () => {
    const up = (await upload(admin, { title: 'waltz Bb 3 4', artist: '' })).data;
    const cases = [
      [{ title: 'Waltz in B flat', artist: 'Ana', key: 'Bb', bpm: 92.44, timeSignature: '3/4' }, 200],
      [{ title: '  ' }, 400],
      [{ title: 'x'.repeat(201) }, 400],
      [{ key: 'H' }, 400],
      [{ key: 'Bbmaj' }, 400],
      [{ bpm: 0 }, 400],
      [{ bpm: 1001 }, 400],
      [{ bpm: '120' }, 400],
      [{ timeSignature: '3/5' }, 400],
      [{ timeSignature: '17/4' }, 400],
      [{ timeSignature: '6/8' }, 200],
    ];
    for (const [body, status] of cases) {
      const res = await admin.patch(`/api/songs/${up.id}`, body);
      assert.equal(res.status, status, `${JSON.stringify(body)}: ${JSON.stringify(res.data)}`);
    }
    assert.equal((await member.patch(`/api/songs/${up.id}`, { title: 'Mine' })).status, 403);
    const full = (await member.get(`/api/songs/${up.id}`)).data;
    assert.deepEqual([full.title, full.artist, full.key, full.bpm, full.timeSig], ['Waltz in B flat', 'Ana', 'Bb', 92.4, '6/8']);
    const before = (await member.get('/api/songs')).headers.get('etag');
    await admin.patch(`/api/songs/${up.id}`, { artist: 'Ana María' });
    const after = await member.get('/api/songs');
    assert.notEqual(after.headers.get('etag'), before);
    assert.equal(after.data.find((s) => s.id === up.id).artist, 'Ana María');
    // Renaming one song's artist leaves the other "Unknown artist" songs alone.
    assert.ok(after.data.some((s) => s.artist === 'Unknown artist' || s.artist === 'Trad.'));
  });
});

describe('deleting a song', () => {
  const DELAY = 400;
  let dataDir, svc, admin, member;
  before(async () => {
    svc = await startService({ env: { SELVARO_SONG_REMOVAL_DELAY_MS: String(DELAY) } });
    dataDir = svc.dataDir;
    admin = await register(svc, 'admin@example.org');
    member = await register(svc, 'member@example.org');
  });
  after(() => svc.close());

  const audioFiles = () => listDir(path.join(dataDir, 'audio'));
  const listed = async (id) => (await member.get('/api/songs')).data.some((s) => s.id === id);

  test('hides the song at once, brings it back on undo, and removes it with its file and notifications after the delay', async () => {
    const up = (await upload(admin, { title: 'Short-lived' })).data;
    assert.ok((await member.get('/api/notifications')).data.items.some((n) => n.link === `/song/${up.id}`));
    const gone = await admin.delete(`/api/songs/${up.id}`);
    assert.equal(gone.status, 200);
    assert.equal(typeof gone.data.undoUntil, 'number');
    assert.equal(await listed(up.id), false);
    assert.equal((await member.get(`/api/songs/${up.id}`)).status, 404);
    assert.ok(audioFiles().includes(`${up.id}.wav`), 'the recording waits for the undo');

    assert.equal((await member.post(`/api/songs/${up.id}/restore`)).status, 403);
    const back = await admin.post(`/api/songs/${up.id}/restore`);
    assert.equal(back.status, 200);
    assert.equal(back.data.title, 'Short-lived');
    assert.equal(await listed(up.id), true);
    // Undone, it stays: the removal that was due does not happen.
    await new Promise((r) => setTimeout(r, DELAY + 200));
    assert.equal(await listed(up.id), true);

    assert.equal((await admin.delete(`/api/songs/${up.id}`)).status, 200);
    assert.equal((await admin.delete(`/api/songs/${up.id}`)).status, 404);
    await until('the removal', () => !audioFiles().includes(`${up.id}.wav`), { pauseMs: 20 });
    assert.equal((await admin.post(`/api/songs/${up.id}/restore`)).status, 410);
    assert.equal((await member.call('GET', `/audio/${up.id}.wav`, { raw: true })).status, 404);
    assert.ok(!(await member.get('/api/notifications')).data.items.some((n) => n.link === `/song/${up.id}`));
  });

  test('a restart in between keeps the deletion undoable until its time is up, and then removes the song', async () => {
    const kept = (await upload(admin, { title: 'Kept across a restart' })).data;
    const dropped = (await upload(admin, { title: 'Dropped after a restart' })).data;
    await svc.close();
    svc = await startService({ dataDir, env: { SELVARO_SONG_REMOVAL_DELAY_MS: '60000' } });
    const again = svc.client();
    admin.jar.forEach((v, k) => again.jar.set(k, v));
    assert.equal((await again.delete(`/api/songs/${kept.id}`)).status, 200);
    assert.equal((await again.delete(`/api/songs/${dropped.id}`)).status, 200);
    await svc.close();
    // Back up within the minute: both still hidden, and the first one can be brought back.
    svc = await startService({ dataDir, env: { SELVARO_SONG_REMOVAL_DELAY_MS: '60000' } });
    const third = svc.client();
    admin.jar.forEach((v, k) => third.jar.set(k, v));
    assert.deepEqual((await third.get('/api/songs')).data.filter((s) => [kept.id, dropped.id].includes(s.id)), []);
    assert.equal((await third.post(`/api/songs/${kept.id}/restore`)).status, 200);
    await svc.close();
    // Started again after the time to undo: the one left deleted goes for good, the other stays.
    svc = await startService({ dataDir, env: { SELVARO_SONG_REMOVAL_DELAY_MS: '0' } });
    const fourth = svc.client();
    admin.jar.forEach((v, k) => fourth.jar.set(k, v));
    await until('the removal after the restart', () => !audioFiles().includes(`${dropped.id}.wav`), { pauseMs: 20 });
    const ids = (await fourth.get('/api/songs')).data.map((s) => s.id);
    assert.ok(ids.includes(kept.id));
    assert.ok(!ids.includes(dropped.id));
    assert.equal((await fourth.post(`/api/songs/${dropped.id}/restore`)).status, 410);
  });
});

describe('uploads that must leave nothing behind', () => {
  let svc, admin;
  before(async () => {
    svc = await startService({ env: { SELVARO_UPLOAD_LIMIT_MB: '1' } });
    admin = await register(svc, 'admin@example.org');
  });
  after(() => svc.close());

  test('refused uploads answer with their status and store no file and no song', async () => {
    const cases = [
      ['not audio', { audio: Buffer.from('<html>definitely not a recording</html>') }, 415],
      ['too large', { audio: Buffer.concat([wavBytes(), Buffer.alloc(1024 * 1024 + 1)]) }, 413],
      ['no file', { audio: null }, 400],
      ['analysis not JSON', { analysis: '{beats:' }, 400],
      ['chords and beats of unequal length', { analysis: { ...sampleAnalysis, beats: [1, 2] } }, 400],
      ['infinite time', { analysis: '{"beats":[1e999],"chords":["C"]}' }, 400],
      ['unknown category', { category: 'Polka' }, 400],
    ];
    for (const [what, form, status] of cases) {
      const res = await upload(admin, form);
      assert.equal(res.status, status, `${what}: ${JSON.stringify(res.data)}`);
      assert.equal(typeof res.data.error, 'string', what);
    }
    assert.deepEqual(listDir(path.join(svc.dataDir, 'audio')), []);
    assert.deepEqual((await admin.get('/api/songs')).data, []);
    const json = await admin.post('/api/songs', { title: 'x' });
    assert.equal(json.status, 415);
  });

  test('a body announcing more than the limit is refused before it is read', async () => {
    const port = new URL(svc.base).port;
    const cookie = [...admin.jar].map(([k, v]) => `${k}=${v}`).join('; ');
    // Only the head is sent: the answer must come without the service waiting for the body.
    const answer = await new Promise((resolve, reject) => {
      const req = http.request({
        host: '127.0.0.1', port, method: 'POST', path: '/api/songs',
        headers: {
          Cookie: cookie, 'X-Requested-With': 'XMLHttpRequest', Origin: svc.base,
          'Content-Type': 'multipart/form-data; boundary=x', 'Content-Length': String(60 * 1024 * 1024),
        },
      }, (res) => {
        let body = '';
        res.on('data', (d) => { body += d; });
        res.on('end', () => resolve({ status: res.statusCode, body }));
      });
      req.on('error', reject);
      req.flushHeaders();
    });
    assert.equal(answer.status, 413);
    assert.match(JSON.parse(answer.body).error, /larger than the 1 MB limit: convert it to MP3, FLAC or Ogg/);
    assert.deepEqual(listDir(path.join(svc.dataDir, 'audio')).filter((f) => f.startsWith('.upload')), []);
  });

  test('the recordings folder serves nothing outside itself nor unfinished uploads', async () => {
    const up = await upload(admin);
    assert.equal(up.status, 201);
    const fs = await import('node:fs');
    fs.writeFileSync(path.join(svc.dataDir, 'audio', '.upload-x.tmp'), 'partial');
    // Sent byte for byte: fetch would tidy the dots away before they reach us.
    const rawGet = (url) => new Promise((resolve, reject) => {
      http.get({ host: '127.0.0.1', port: new URL(svc.base).port, path: url }, (res) => {
        let body = '';
        res.on('data', (d) => { body += d; });
        res.on('end', () => resolve({ status: res.statusCode, body }));
      }).on('error', reject);
    });
    for (const url of ['/audio/../selvaro.db', '/audio/%2e%2e/selvaro.db', '/audio/..%2fselvaro.db', '/audio/.upload-x.tmp', '/audio/%2e%2e%2foutbox/']) {
      const res = await rawGet(url);
      assert.ok([400, 403, 404].includes(res.status), `${url}: ${res.status}`);
      assert.ok(!res.body.includes('SQLite format'), url);
    }
  });
});

describe('chords for pending video songs', () => {
  let svc, admin, member;
  const videoSong = (id) => songs.createFromVideo(svc.app.db, `yt-${id}`, { id, title: `Video ${id}`, artist: 'Choir', duration: null });
  before(async () => {
    svc = await startService();
    admin = await register(svc, 'admin@example.org');
    member = await register(svc, 'member@example.org');
  });
  after(() => svc.close());

  test('a stored analysis gives the song its chords, takes it off the pending list and moves the catalogue', async () => {
    await videoSong('v1');
    await videoSong('v2');
    const pending = (list) => list.filter((s) => s.youtubeId && !s.hasChords).map((s) => s.id).sort();
    const before = await member.get('/api/songs');
    assert.deepEqual(pending(before.data), ['v1', 'v2']);

    assert.equal((await member.patch('/api/songs/v1', { analysis: sampleAnalysis })).status, 403);
    assert.equal((await admin.patch('/api/songs/v1', { edit: { from: 0, to: 0, label: 'C' } })).status, 400, 'no beats to edit yet');

    // A long song's analysis is several hundred kilobytes.
    const n = 20000;
    const analysis = {
      bpm: 118.5, key: 'Bb', duration: 480,
      beats: Array.from({ length: n }, (_, i) => Math.round(i * 0.024 * 1000) / 1000),
      chords: Array.from({ length: n }, (_, i) => ['Bb', 'Gm7', 'Ebmaj7', 'F'][(i >> 4) % 4]),
    };
    assert.ok(JSON.stringify({ analysis }).length > 256 * 1024);
    const res = await admin.patch('/api/songs/v1', { analysis });
    assert.equal(res.status, 200, JSON.stringify(res.data).slice(0, 200));
    assert.equal(res.data.hasChords, true);
    assert.equal(res.data.youtubeId, 'yt-v1');

    const after = await member.call('GET', '/api/songs', { headers: { 'If-None-Match': before.headers.get('etag') }, raw: true });
    assert.equal(after.status, 200, 'the list changed');
    const listed = await after.json();
    assert.deepEqual(pending(listed), ['v2']);
    assert.equal(listed.find((s) => s.id === 'v1').nBeats, n);
  });
});

test('the chord changes a list record carries: repeats, silence and long loops folded', async () => {
  const { chordChanges, CHANGES_LIMIT } = await import('../songs/record.js');
  const loop = (chords, times) => Array.from({ length: times }, () => chords).flat();
  const cases = [
    [['G', 'G', 'N.C.', 'G', 'D', 'D', 'Em', 'C'], 'G D Em C'],
    [loop(['Am', 'F', 'C', 'G'], 6), 'Am F C G Am F C G'],
    [[...loop(['C', 'G'], 5), 'F', 'Am'], 'C G C G F Am'],
    [[...loop(['Am', 'F', 'C', 'G'], 2), 'Dm'], 'Am F C G Am F C G Dm'],
    [[], ''],
  ];
  for (const [chords, expected] of cases) assert.equal(chordChanges(chords), expected, chords.join(' '));
  // A song that never repeats is cut, not dropped.
  const names = ['C', 'Dm', 'Em', 'F', 'G', 'Am', 'Bdim'];
  let seed = 7;
  const wander = Array.from({ length: 400 }, () => names[(seed = (seed * 1103515245 + 12345) % 2147483648) % 7]);
  assert.equal(chordChanges(wander).split(' ').length, CHANGES_LIMIT);
});
