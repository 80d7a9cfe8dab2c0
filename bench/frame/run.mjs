// Interface frame benchmark in Chromium against the real song service:
//  - first page drawn: navigation start to the frame in the app root (and the first paint),
//    signed in from the cache with a cached catalogue of 2,000 songs, warm (the browser's HTTP
//    cache holds the interface's files) and cold (it holds nothing: every file is fetched);
//  - where the first page's time goes: the main thread's top 10 costs from Chromium's trace,
//    cold and warm (see trace.mjs); with BENCH_FRAME_BEFORE=<a built client folder> the same
//    rows for that build, measured in the same run;
//  - router redraw: one `__route()` of the heaviest framed page there is;
//  - what the first page ships: the JavaScript and CSS the home page loads, raw and as sent
//    (compressed), on a cold load (empty HTTP cache) and a warm one (reload), and everything
//    the build holds beside it.
// Peer in the same run: a blank page from the same machine's loopback, to show what
// Chromium itself costs here. Medians over several runs; the machine is shared and noisy.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import http from 'node:http';
import { clientDir, launchBrowser, newContext, registerUser, signIn, startService } from '../../tests/e2e/harness.js';
import { WAITING, traceLoad } from './trace.mjs';

const LOADS = Number(process.env.BENCH_LOADS || 15);
const REDRAWS = Number(process.env.BENCH_REDRAWS || 40);
const TRACES = Number(process.env.BENCH_TRACES || 3);
const BEFORE = process.env.BENCH_FRAME_BEFORE || '';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (ms) => `${ms.toFixed(1)} ms`;

function catalogue(n) {
  const keys = ['C', 'G', 'D', 'A', 'E', 'F', 'Bb', 'Eb', 'Am', 'Em'];
  return Array.from({ length: n }, (_, i) => ({
    id: `s${i}`,
    title: `Song number ${i} — grace & glory`,
    artist: `Artist ${i % 120}`,
    key: keys[i % keys.length],
    bpm: 60 + (i % 90),
    duration: 180 + (i % 200),
    nBeats: 400 + (i % 300),
    category: i % 2 ? 'Praise & Worship' : 'Hymns',
    plays: i * 7,
    createdAt: 1_700_000_000_000 + i * 1000,
    hasChords: true,
  }));
}

function blankServer() {
  const server = http.createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>x</title><p>blank</p>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Marks when the app root first receives content, from before any script of the page runs.
const PROBE = () => {
  new MutationObserver((_m, obs) => {
    const app = document.getElementById('app');
    if (app?.querySelector('.sidebar, .full-notice')) {
      window.__firstDrawn = performance.now();
      obs.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
};

async function firstPaint(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const found = () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime;
        if (found()) return resolve(found());
        new PerformanceObserver(() => found() && resolve(found())).observe({ type: 'paint', buffered: true });
      }),
  );
}

function shipped() {
  const dir = path.join(clientDir(), 'assets');
  const rows = { js: [0, 0], css: [0, 0] };
  for (const f of fs.readdirSync(dir)) {
    const kind = f.endsWith('.js') ? 'js' : f.endsWith('.css') ? 'css' : null;
    if (!kind) continue;
    const data = fs.readFileSync(path.join(dir, f));
    rows[kind][0] += data.length;
    rows[kind][1] += zlib.gzipSync(data, { level: 9 }).length;
  }
  return rows;
}

// The JavaScript and CSS one load of the home page asks for: raw bytes of the files and bytes
// on the wire (none for what the HTTP cache answers).
async function firstPageBytes(context, base, dir) {
  const seen = [];
  const onResponse = async (res) => {
    const kind = res.request().resourceType();
    if (kind !== 'script' && kind !== 'stylesheet') return;
    const file = path.join(dir, new URL(res.url()).pathname);
    const raw = fs.existsSync(file) ? fs.statSync(file).size : 0;
    const sizes = await res.request().sizes().catch(() => ({ responseBodySize: 0 }));
    seen.push({ kind: kind === 'script' ? 'js' : 'css', raw, wire: sizes.responseBodySize });
  };
  const page = await context.newPage();
  page.on('response', onResponse);
  const load = async (fn) => {
    seen.length = 0;
    await fn();
    await page.waitForFunction(() => window.__firstDrawn !== undefined);
    await page.waitForLoadState('networkidle');
    const sum = (kind) => seen.filter((x) => x.kind === kind).reduce((a, x) => [a[0] + x.raw, a[1] + x.wire, a[2] + 1], [0, 0, 0]);
    return { js: sum('js'), css: sum('css') };
  };
  const cold = await load(() => page.goto(base + '/'));
  const warm = await load(() => page.reload());
  await page.close();
  return { cold, warm };
}

// The first page of a returning member, signed in and with 2,000 songs kept, for one build:
// warm loads (new pages of one context: the HTTP cache holds the files) and cold loads (a fresh
// context each time, storage and cookie put back before the page's script runs), then traced
// loads of each kind.
async function firstPageRuns(browser, service, user, songs) {
  const listBody = JSON.stringify(songs);
  // The catalogue's background refresh answers with the same 2,000 songs, so every load and
  // redraw sees the list the cache holds (the service under test starts empty).
  const answerSongs = (context) =>
    context.route(/\/api\/songs(\?.*)?$/, (r) =>
      r.request().method() === 'GET' ? r.fulfill({ status: 200, contentType: 'application/json', body: listBody }) : r.continue(),
    );
  const warmContext = await newContext(browser);
  const me = await signIn(warmContext, service.base, user);
  const cookies = await warmContext.cookies();
  const keep = ([u, list]) => {
    localStorage.setItem('selv.me.cache', JSON.stringify(u));
    if (!localStorage.getItem(`selv.songs.${u.id}`)) localStorage.setItem(`selv.songs.${u.id}`, list);
  };
  const returning = async (context) => {
    await context.addCookies(cookies);
    await context.addInitScript(PROBE);
    await context.addInitScript(keep, [me, listBody]);
    await answerSongs(context);
  };
  await returning(warmContext);
  const load = async (page, start) => {
    await page.goto(service.base + start);
    await page.waitForFunction(() => window.__firstDrawn !== undefined);
  };
  {
    const page = await warmContext.newPage();
    await load(page, '/');
    await page.close();
  }
  const out = { warm: [], warmFcp: [], cold: [], coldFcp: [], quiz: [], traces: { cold: [], warm: [] } };
  for (let i = 0; i < LOADS; i++) {
    // The home page waits for the member's playlists and the metadata from the service; the
    // quiz page waits for nothing, which shows the start-up and the frame on their own.
    for (const [start, into] of [['/', out.warm], ['/quiz', out.quiz]]) {
      const page = await warmContext.newPage();
      await load(page, start);
      into.push(await page.evaluate(() => window.__firstDrawn));
      if (start === '/') out.warmFcp.push(await firstPaint(page));
      await page.close();
    }
    const coldContext = await newContext(browser);
    await returning(coldContext);
    const page = await coldContext.newPage();
    await load(page, '/');
    out.cold.push(await page.evaluate(() => window.__firstDrawn));
    out.coldFcp.push(await firstPaint(page));
    await coldContext.close();
  }
  for (let i = 0; i < TRACES; i++) {
    {
      const page = await warmContext.newPage();
      out.traces.warm.push(await traceLoad(page, () => load(page, '/'), () => window.__firstDrawn));
      await page.close();
    }
    const coldContext = await newContext(browser);
    await returning(coldContext);
    const page = await coldContext.newPage();
    out.traces.cold.push(await traceLoad(page, () => load(page, '/'), () => window.__firstDrawn));
    await coldContext.close();
  }
  return { ...out, context: warmContext, returning };
}

// The traced load with the median drawn time, its ten largest costs: one load's own figures,
// which add up to its drawn time (medians taken kind by kind would not).
function medianTrace(traces) {
  return [...traces].sort((a, b) => a.total - b.total)[(traces.length - 1) >> 1];
}

const service = await startService();
const before = BEFORE ? await startService({ client: BEFORE }) : null;
const blank = await blankServer();
const browser = await launchBrowser();
try {
  const user = await registerUser(service.base, { name: 'Bench Player' });
  const songs = catalogue(2000);

  // Blank page: the peer.
  const blankFcp = [];
  {
    const context = await newContext(browser);
    for (let i = 0; i < LOADS; i++) {
      const page = await context.newPage();
      await page.goto(`http://127.0.0.1:${blank.address().port}/`);
      blankFcp.push(await firstPaint(page));
      await page.close();
    }
    await context.close();
  }

  const runs = await firstPageRuns(browser, service, user, songs);
  let beforeRuns = null;
  if (before) {
    const beforeUser = await registerUser(before.base, { name: 'Bench Player' });
    beforeRuns = await firstPageRuns(browser, before, beforeUser, songs);
    await beforeRuns.context.close();
  }
  const { context, returning } = runs;

  // Router redraws of each framed page there is; the heaviest is reported.
  const page = await context.newPage();
  await page.goto(service.base + '/');
  await page.waitForFunction(() => window.__firstDrawn !== undefined);
  const candidates = ['/', '/library', '/explore', '/artists', '/artist/Artist%207', '/keys', '/keys/G', '/history', '/favorites', '/playlists', '/chords', '/chords/C', '/quiz', '/settings', '/requests'];
  const redraws = [];
  for (const p of candidates) {
    await page.evaluate((target) => window.navigate(target), p);
    const times = await page.evaluate(async (n) => {
      const out = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        await window.__route();
        // Include style and layout: the redraw is done when the page could be painted.
        document.body.getBoundingClientRect();
        out.push(performance.now() - t0);
      }
      return out;
    }, REDRAWS);
    const key = await page.evaluate(() => document.querySelector('.sidebar .nav-item.active')?.dataset.key ?? '');
    redraws.push({ path: p, key, median: median(times) });
  }
  // Routes whose page has not landed draw the home page; they are not pages of their own.
  const distinct = redraws.filter((r) => r.path === '/' || r.key !== 'home');
  const heaviest = distinct.reduce((a, b) => (b.median > a.median ? b : a));

  const size = shipped();
  // A fresh context for the bytes: its HTTP cache starts empty.
  const bytesContext = await newContext(browser);
  await returning(bytesContext);
  const first = await firstPageBytes(bytesContext, service.base, clientDir());
  await bytesContext.close();
  const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
  const blankMs = median(blankFcp);
  const vsBlank = (ms) => `${fmt(ms)} (${(ms / blankMs).toFixed(2)}× blank)`;
  console.log('| measure | median | target |');
  console.log('|---|---|---|');
  console.log(`| blank page, first paint (peer) | ${fmt(blankMs)} | — |`);
  for (const [label, r] of [['this build', runs], ['before', beforeRuns]]) {
    if (!r) continue;
    const tag = beforeRuns ? ` (${label})` : '';
    console.log(`| first page drawn, warm: cached user + 2,000 cached songs, files in the HTTP cache${tag} | ${vsBlank(median(r.warm))} | < 300 ms, ≤ 2.5× blank |`);
    console.log(`| first page drawn, cold: same storage, empty HTTP cache${tag} | ${vsBlank(median(r.cold))} | < 300 ms, ≤ 2.5× blank |`);
    console.log(`| first contentful paint of the home page, warm / cold${tag} | ${fmt(median(r.warmFcp))} / ${fmt(median(r.coldFcp))} | — |`);
    console.log(`| first page drawn at /quiz (no data to wait for), warm${tag} | ${fmt(median(r.quiz))} | < 300 ms |`);
  }
  for (const r of distinct) console.log(`| router redraw ${r.path}${r === heaviest ? ' (heaviest)' : ''} | ${fmt(r.median)} | < 50 ms |`);
  for (const [label, run] of [['cold', first.cold], ['warm', first.warm]]) {
    console.log(`| first page's JavaScript before the page settles, ${label} load | ${run.js[2]} files, ${kib(run.js[0])} raw, ${kib(run.js[1])} sent | < 60 KiB sent |`);
    console.log(`| first page's CSS before the page settles, ${label} load | ${run.css[2]} files, ${kib(run.css[0])} raw, ${kib(run.css[1])} sent | — |`);
  }
  console.log(`| all JavaScript of the build | ${kib(size.js[0])} raw, ${kib(size.js[1])} gzip | — |`);
  console.log(`| all CSS of the build | ${kib(size.css[0])} raw, ${kib(size.css[1])} gzip | — |`);
  console.log(`(${LOADS} loads of each kind, ${REDRAWS} redraws per page; Chromium ${browser.version()})`);

  // Where the first page's time goes, navigation start to the frame in the app root.
  for (const [label, r] of [['this build', runs], ['before', beforeRuns]]) {
    if (!r) continue;
    for (const kind of ['cold', 'warm']) {
      const traces = r.traces[kind];
      const t = medianTrace(traces);
      console.log(`\nmain thread until the first page is drawn, ${kind}${beforeRuns ? `, ${label}` : ''} (the median of ${traces.length} traced loads, drawn at ${fmt(t.total)})`);
      console.log('| cost | ms |');
      console.log('|---|---|');
      for (const c of t.costs.slice(0, 10)) console.log(`| ${c.kind} | ${c.ms.toFixed(1)} |`);
    }
  }
  console.log(`("${WAITING}": the main thread ran no task; on a loaded machine this includes waiting for a CPU)`);
} finally {
  await browser.close();
  blank.close();
  await service.stop();
  await before?.stop();
}
