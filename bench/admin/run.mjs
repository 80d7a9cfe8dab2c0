// Administration benchmark. The instance is written straight into a data folder: 5,000 songs
// whose play counters add up to 1,000,000 (plays are kept as one counter per song, the way
// the service counts them), 10,000 members who signed up over the last 90 days, and 2,000
// song requests of which a quarter are pending.
//  - analytics in process: `analytics.read(db)`, the whole answer;
//  - analytics over HTTP: GET /api/admin/analytics as an administrator, with the peer
//    GET /api/meta (one small read) measured in the same run for the HTTP floor;
//  - the overview page: one `__route()` of /admin, its analytics call included, with style
//    and layout forced before the clock stops; peer: the chord quiz page (no service data).
import fs from 'node:fs';
import path from 'node:path';
import { openDatabase } from '../../server/db/index.js';
import { openSqliteFile } from '../../server/db/sqlite.js';
import * as analytics from '../../server/data/analytics.js';
import { hashPassword, newId } from '../../server/lib/secrets.js';
import { launchBrowser, newContext, openPage, signIn, startService, tempDir } from '../../tests/e2e/harness.js';
import { drawTimer } from '../draw-timer.mjs';

const SONGS = 5000;
const USERS = 10_000;
const PLAYS = 1_000_000;
const REQUESTS = 2000;
const RUNS = Number(process.env.BENCH_RUNS || 200);
const DRAWS = Number(process.env.BENCH_DRAWS || 15);
const CATEGORIES = ['Praise & Worship', 'Contemporary Worship', 'Gospel', 'Hymns', 'Soul Music', 'African Gospel'];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

async function populate(dataDir) {
  fs.mkdirSync(path.join(dataDir, 'audio'), { recursive: true });
  const db = openSqliteFile(path.join(dataDir, 'selvaro.db'));
  const rand = rng(7);
  const now = Date.now();
  const day = 86_400_000;
  // Plays follow a long tail: a few songs are played far more than the rest.
  const weights = Array.from({ length: SONGS }, (_, i) => 1 / (i + 10));
  const total = weights.reduce((a, b) => a + b, 0);
  const plays = weights.map((w) => Math.floor((w / total) * PLAYS));
  plays[0] += PLAYS - plays.reduce((a, b) => a + b, 0);
  const song = db.prepare(`INSERT INTO songs (id, title, artist, key, bpm, duration, category, chord_set, n_beats, has_chords,
    plays, created_at, updated_at) VALUES (?, ?, ?, 'G', 120, 240, ?, '["G","C","D"]', 480, 1, ?, ?, ?)`);
  const user = db.prepare('INSERT INTO users (id, email, name, role, verified, created_at) VALUES (?, ?, ?, ?, 1, ?)');
  const request = db.prepare(`INSERT INTO requests (user_id, title, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?)`);
  const ids = [];
  db.transaction(() => {
    for (let i = 0; i < SONGS; i++) {
      const at = now - Math.floor(rand() * 365 * day);
      song.run(newId(), `Song ${i}`, `Artist ${i % 700}`, CATEGORIES[i % CATEGORIES.length], plays[i], at, at);
    }
    for (let i = 0; i < USERS; i++) {
      const id = newId();
      ids.push(id);
      user.run(id, `member${i}@example.org`, `Member ${i}`, 'member', now - Math.floor(rand() * 90 * day));
    }
    for (let i = 0; i < REQUESTS; i++) {
      const at = now - Math.floor(rand() * 60 * day);
      request.run(ids[i % ids.length], `Request ${i}`, i % 4 === 0 ? 'pending' : 'approved', at, at);
    }
  })();
  db.prepare(`INSERT INTO users (id, email, name, password_hash, role, verified, created_at)
    VALUES (?, 'bench-admin@example.org', 'Bench', ?, 'admin', 1, ?)`).run(newId(), await hashPassword('bench-pass'), now);
  db.close();
}

const dataDir = tempDir('selvaro-bench-admin-');
await populate(dataDir);

// In process.
const db = openDatabase(path.join(dataDir, 'selvaro.db'));
const check = await analytics.read(db);
const inProcess = [];
for (let i = 0; i < RUNS + 10; i++) {
  const t0 = performance.now();
  await analytics.read(db);
  if (i >= 10) inProcess.push(performance.now() - t0);
}
const plan = await db.all(`EXPLAIN QUERY PLAN SELECT id, title, artist, plays FROM songs WHERE plays > 0 ORDER BY plays DESC, title LIMIT 5`);
await db.close();

const service = await startService({ dataDir });
const browser = await launchBrowser();
try {
  const context = await newContext(browser, { width: 1280, height: 800 });
  await signIn(context, service.base, { email: 'bench-admin@example.org', password: 'bench-pass' });
  const call = async (url) => {
    const t0 = performance.now();
    const res = await context.request.get(service.base + url);
    if (!res.ok()) throw new Error(`${url}: ${res.status()}`);
    await res.body();
    return performance.now() - t0;
  };
  const http = { analytics: [], meta: [] };
  for (let i = 0; i < RUNS + 10; i++) {
    const a = await call('/api/admin/analytics');
    const m = await call('/api/meta');
    if (i >= 10) {
      http.analytics.push(a);
      http.meta.push(m);
    }
  }

  const page = await openPage(context, service.base, '/admin');
  await page.locator('.admin-stat-value').first().waitFor();
  const { threadTime, drawOnce } = await drawTimer(context, page);
  const rows = [];
  for (const [name, where] of [['overview page (/admin)', '/admin'], ['peer: chord quiz (no service data)', '/quiz']]) {
    const wall = [];
    const cpu = [];
    for (let i = 0; i < DRAWS + 2; i++) {
      const before = await threadTime();
      const t = await drawOnce(where);
      const used = (await threadTime()) - before;
      if (i >= 2) {
        wall.push(t);
        cpu.push(used);
      }
    }
    rows.push([name, median(cpu), Math.min(...wall), median(wall), pct(wall, 0.9)]);
  }
  const shown = await page.evaluate(async () => {
    history.replaceState(null, '', '/admin');
    await window.__route();
    return [...document.querySelectorAll('.admin-stat-value')].map((e) => e.textContent);
  });
  const errors = context.pageErrors.map(String);
  await context.close();

  console.log(`administration: ${SONGS} songs, ${USERS + 1} members, ${check.totals.plays} plays, ${check.totals.requestsPending} pending of ${REQUESTS} requests; Chromium ${browser.version()}`);
  console.log(`top songs read through: ${plan.map((p) => p.detail).join('; ')}`);
  console.log(`overview shows: ${shown.join(' / ')}`);
  console.log('| measure | min | median | p95 | target |');
  console.log('|---|---|---|---|---|');
  const line = (name, xs, target) => console.log(`| ${name} | ${Math.min(...xs).toFixed(2)} ms | ${median(xs).toFixed(2)} ms | ${pct(xs, 0.95).toFixed(2)} ms | ${target} |`);
  line(`analytics in process (${RUNS})`, inProcess, '< 50 ms');
  line(`GET /api/admin/analytics (${RUNS})`, http.analytics, '< 50 ms');
  line(`peer: GET /api/meta (${RUNS})`, http.meta, '');
  console.log('\n| page | CPU median | wall min | wall median | wall p90 | target |');
  console.log('|---|---|---|---|---|---|');
  for (const [name, cpu, min, med, p90] of rows) {
    console.log(`| ${name} | ${cpu.toFixed(1)} ms | ${min.toFixed(1)} ms | ${med.toFixed(1)} ms | ${p90.toFixed(1)} ms | ${name.startsWith('peer') ? '' : '< 100 ms'} |`);
  }
  if (errors.length) {
    console.error('page errors:', errors);
    process.exitCode = 1;
  }
} finally {
  await browser.close();
  await service.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}
