import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startService, register, until } from './helpers.js';
import { startYouTubeStandIn, STAND_IN_KEY } from './youtube-stand-in.js';
import { judgeVideo } from '../providers/gospel-filter.js';
import { AUTO_INTERVAL_MS, AUTO_QUERIES, createAutoImport } from '../plugins/auto-import.js';

test('the gospel filter on a table of titles', () => {
  const cases = [
    // title, channel, seconds, passes, matched terms (when it passes)
    ['Way Maker (Live)', 'Sinach', 302, true, ['sinach']],
    ['Goodness of God', 'Bethel Music', 400, true, ['of god', 'bethel music', 'god']],
    ['Amazing Grace', 'Gloryland Choir', 271, true, ['grace', 'choir']],
    ['Louange et adoration — 1 heure', 'Chants Chrétiens', 1100, true, ['louange', 'adoration']],
    ['Alabanzas de adoración', 'Iglesia', 600, true, ['alabanzas', 'adoracion', 'iglesia']],
    ['주님의 은혜 찬양', '마커스워십', 300, true, ['찬양', '주님', '마커스']],
    ['Oba Mimo | Yoruba Ijosin', 'Tope Alabi', 420, true, ['ijosin', 'tope alabi']],
    ["God's Plan", 'Drake', 199, false],
    ['Holy & Bold', 'Channel & Co', 180, false],
    ['Shape of You', 'Ed Sheeran', 263, false],
    ['Worship leader REACTS to gospel choir', 'Some Vlog', 600, false],
    ['Sunday sermon: the grace of God', 'City Church', 1500, false],
    ['Gospel worship 10 hours', 'Loop', 36000, false],
    ['Jesus (short)', 'Clips', 45, false],
    ['Live worship now', 'Church', 0, false],
  ];
  for (const [title, channel, duration, passes, matched] of cases) {
    const verdict = judgeVideo({ title, channel, duration });
    assert.equal(verdict.pass, passes, `${title}: ${verdict.reason}`);
    if (passes) assert.deepEqual(verdict.matched, matched, title);
  }
});

describe('the automatic import schedule', () => {
  // A service of its own clock and timers: runs happen when the test fires the timer.
  function harness(svc, start) {
    const clock = { now: start, timers: [] };
    const auto = createAutoImport(svc.app, {
      now: () => clock.now,
      setTimer: (fn, ms) => {
        const t = { fn, ms, at: clock.now + ms };
        clock.timers.push(t);
        return t;
      },
      clearTimer: (t) => {
        clock.timers = clock.timers.filter((x) => x !== t);
      },
    });
    clock.fire = async () => {
      const t = clock.timers.shift();
      clock.now = Math.max(clock.now, t.at);
      t.fn();
      await until('the run to end', async () => !(await auto.state()).running && clock.timers.length > 0);
    };
    return { clock, auto };
  }

  let standIn, svc, admin;
  before(async () => {
    standIn = await startYouTubeStandIn();
    svc = await startService({ env: { ...standIn.env, SELVARO_YOUTUBE_TIMEOUT_MS: '2000' } });
    admin = await register(svc, 'admin@example.org');
  });
  after(async () => {
    await svc.close();
    await standIn.close();
  });

  test('runs at once when first turned on, then 12 hours after each run, across restarts', async () => {
    const t0 = Date.UTC(2026, 0, 1);
    const { clock, auto } = harness(svc, t0);
    await auto.start();
    assert.equal(clock.timers.length, 0, 'off by default: nothing scheduled');
    await auto.setEnabled(true);
    assert.deepEqual(clock.timers.map((t) => t.ms), [0]);
    await clock.fire();
    const first = await auto.state();
    assert.deepEqual([first.lastRun, first.lastQuery, first.lastAdded], [new Date(t0).toISOString(), AUTO_QUERIES[0], 5]);
    assert.equal(first.nextQuery, AUTO_QUERIES[1]);
    assert.deepEqual(clock.timers.map((t) => t.ms), [AUTO_INTERVAL_MS]);
    // Only passing videos not yet in the catalogue: the next run adds the rest of the
    // recording's gospel songs, never the markup title the filter refuses.
    await clock.fire();
    const titles = (await admin.get('/api/songs')).data.map((s) => s.title);
    assert.equal(titles.length, 10);
    assert.ok(!titles.some((t) => t.includes('Bold')));
    assert.equal(new Set(titles).size, titles.length);

    // A restarted service waits for what is left of the 12 hours.
    await auto.stop();
    const again = harness(svc, clock.now + 5 * 3600 * 1000);
    await again.auto.start();
    assert.deepEqual(again.clock.timers.map((t) => t.ms), [7 * 3600 * 1000]);
    await again.auto.setEnabled(false);
    assert.equal(again.clock.timers.length, 0, 'turning it off clears the timer');
    await again.auto.stop();
  });

  test('one run at a time; quota and silence give a reason and leave the service answering', async () => {
    assert.equal((await svc.client().post('/api/admin/youtube/auto/run')).status, 401);
    standIn.setMode('hang');
    const slow = admin.post('/api/admin/youtube/auto/run');
    await until('the run to start', async () => (await admin.get('/api/admin/youtube/auto')).data.running);
    const second = await admin.post('/api/admin/youtube/auto/run');
    assert.equal(second.status, 409);
    assert.match(second.data.error, /already running/);
    assert.equal((await admin.get('/api/admin/users')).status, 200, 'the service keeps answering');
    const timedOut = await slow;
    assert.equal(timedOut.data.ok, false);
    assert.match(timedOut.data.reason, /did not answer in time/);

    standIn.setMode('quota');
    const before = (await admin.get('/api/admin/youtube/auto')).data;
    const quota = await admin.post('/api/admin/youtube/auto/run');
    assert.deepEqual([quota.status, quota.data.ok, quota.data.added], [200, false, []]);
    assert.match(quota.data.reason, /quota/);
    assert.equal((await admin.get('/api/admin/youtube/auto')).data.nextQuery, before.nextQuery, 'a failed search keeps its query');
    standIn.setMode('ok');

    // Turning it on twice at once leaves it on, with one schedule.
    const both = await Promise.all([1, 2].map(() => admin.post('/api/admin/youtube/auto', { enabled: true })));
    assert.deepEqual(both.map((r) => r.data.enabled), [true, true]);
    await until('the start-up run', async () => !(await admin.get('/api/admin/youtube/auto')).data.running);
    assert.equal((await admin.post('/api/admin/youtube/auto', { enabled: false })).data.enabled, false);
    assert.equal((await admin.post('/api/admin/youtube/auto', { enabled: 'yes' })).status, 400);
  });
});

describe('the video key and the filtered search', () => {
  let standIn, svc, admin, member;
  before(async () => {
    standIn = await startYouTubeStandIn();
    // The platform's address only: no key in the environment.
    svc = await startService({ env: { SELVARO_YOUTUBE_BASE: standIn.base } });
    admin = await register(svc, 'admin@example.org');
    member = await register(svc, 'ann@example.org');
  });
  after(async () => {
    await svc.close();
    await standIn.close();
  });

  test('the key is stored sealed and only its last four characters come back', async () => {
    assert.deepEqual((await admin.get('/api/admin/youtube/key')).data, { configured: false, fromEnv: false });
    const unconfigured = await admin.get('/api/admin/youtube/search?q=');
    assert.deepEqual([unconfigured.data.configured, unconfigured.data.items], [false, []]);
    // Without a key the automatic import can neither be turned on nor run, and no run is recorded.
    for (const [url, body] of [['/api/admin/youtube/auto', { enabled: true }], ['/api/admin/youtube/auto/run', undefined]]) {
      const res = await admin.post(url, body);
      assert.equal(res.status, 409, url);
      assert.match(res.data.error, /Add a YouTube API key first/);
    }
    const auto = (await admin.get('/api/admin/youtube/auto')).data;
    assert.deepEqual([auto.enabled, auto.lastRun], [false, null]);
    assert.equal((await admin.post('/api/admin/youtube/auto', { enabled: false })).status, 200, 'turning it off needs no key');

    const refused = [
      ['', /first/],
      ['A'.repeat(2048), /too long/],
      ['AIzaSyValidLooking\u0000KeyButWithNul01234', /not a YouTube API key/],
      ['AIzaSy key with spaces and more text', /not a YouTube API key/],
    ];
    for (const [key, message] of refused) {
      const res = await admin.post('/api/admin/youtube/key', { key });
      assert.equal(res.status, 400);
      assert.match(res.data.error, message);
    }
    assert.equal((await member.post('/api/admin/youtube/key', { key: STAND_IN_KEY })).status, 403);
    assert.equal((await admin.get('/api/admin/youtube/key')).data.configured, false, 'nothing stored by a refusal');

    const saved = await admin.post('/api/admin/youtube/key', { key: `  ${STAND_IN_KEY}\n` });
    assert.deepEqual(saved.data, { configured: true, last4: STAND_IN_KEY.slice(-4), fromEnv: false });
    assert.ok(!JSON.stringify((await admin.get('/api/admin/youtube/key')).data).includes(STAND_IN_KEY.slice(0, 10)));
    for (const file of fs.readdirSync(svc.dataDir).filter((f) => f.startsWith('selvaro.db'))) {
      const bytes = fs.readFileSync(path.join(svc.dataDir, file));
      assert.equal(bytes.indexOf(STAND_IN_KEY), -1, `${file} holds the key in clear`);
      assert.equal(bytes.indexOf(Buffer.from(STAND_IN_KEY).toString('base64').slice(0, 20)), -1, `${file} holds the key in base64`);
    }
    // The sealed key opens and reaches the platform.
    standIn.calls.length = 0;
    const found = await admin.get('/api/admin/youtube/search?q=worship');
    assert.equal(found.data.configured, true);
    assert.equal(standIn.calls[0].params.key, STAND_IN_KEY);
  });

  test('search keeps only gospel songs, marks imported ones, and passes the language', async () => {
    standIn.calls.length = 0;
    const res = await admin.get('/api/admin/youtube/search?q=&lang=fr');
    assert.equal(res.status, 200);
    assert.equal(standIn.calls[0].params.q, 'louange adoration', 'an empty search looks for the language’s own words');
    assert.equal(standIn.calls[0].params.relevanceLanguage, 'fr');
    const ids = res.data.items.map((i) => i.videoId);
    assert.equal(ids.length, 11);
    assert.ok(!ids.includes('mrkUp0Test1'), 'the result without any gospel term is left out');
    assert.deepEqual(res.data.items.find((i) => i.videoId === 'wmk0Lx2Qv3A').matched, ['sinach']);

    const imported = await admin.post('/api/admin/youtube/import', { videoId: 'wmk0Lx2Qv3A' });
    assert.deepEqual([imported.status, imported.data.title], [201, 'Way Maker (Live)']);
    const after = await admin.get('/api/admin/youtube/search?q=way%20maker');
    assert.equal(after.data.items.find((i) => i.videoId === 'wmk0Lx2Qv3A').imported, true);

    for (const url of ['/api/admin/youtube/search?q=x&lang=xx', `/api/admin/youtube/search?q=${'a'.repeat(501)}`]) {
      assert.equal((await admin.get(url)).status, 400, url);
    }
    assert.equal((await admin.post('/api/admin/youtube/import', { videoId: '../etc' })).status, 400);
    assert.equal((await member.get('/api/admin/youtube/search?q=x')).status, 403);
    assert.equal((await svc.client().get('/api/admin/youtube/auto')).status, 401);
  });
});

test('a key from the environment shows as such until one is saved', async () => {
  const standIn = await startYouTubeStandIn();
  const svc = await startService({ env: standIn.env });
  try {
    const admin = await register(svc, 'admin@example.org');
    assert.deepEqual((await admin.get('/api/admin/youtube/key')).data, { configured: true, last4: STAND_IN_KEY.slice(-4), fromEnv: true });
    const other = 'AIzaSyAnotherKeyTheAdministratorPasted9';
    assert.equal((await admin.post('/api/admin/youtube/key', { key: other })).data.fromEnv, false);
    standIn.calls.length = 0;
    const res = await admin.get('/api/admin/youtube/search?q=worship');
    assert.equal(standIn.calls[0].params.key, other, 'the saved key wins');
    assert.equal(res.status, 502, 'and the stand-in refuses it like the platform would');
  } finally {
    await svc.close();
    await standIn.close();
  }
});
