// The first page in the desktop window (WebKitGTK): the real shell with its embedded files, a
// returning member (signed in, 2,000 songs kept), drawn on a reload of the running window
// (warm) and on a fresh start of the shell with the same profile (cold); the peer is a blank
// page's first paint in the same window. Times are the page's own, from navigation start: the
// interface marks "selvaro-first-page" once its first page is drawn.
// Expects DISPLAY (an X server with a window manager), SELVARO_BIN (the test shell, which takes
// steering lines on standard input) and port 3000 free; prints one markdown table.
import http from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeTree, portAnswers, startShell, waitFor, SERVICE_PORT } from '../../tests/desktop/harness.js';
import { registerUser, startService } from '../../tests/e2e/harness.js';

const LOADS = Number(process.env.BENCH_DESKTOP_LOADS || 7);
const STARTS = Number(process.env.BENCH_DESKTOP_STARTS || 3);
const START = 'selvaro://selvaro.localhost/';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (ms) => `${ms.toFixed(1)} ms`;

// One line (the shell reads its steering by lines): waits for the page's mark, then reports it
// with the first paint where the engine records one and the load event's end as a fallback.
const PROBE = `(function poll(started) {
  const mark = performance.getEntriesByName('selvaro-first-page')[0];
  const nav = performance.getEntriesByType('navigation')[0];
  const fcp = performance.getEntriesByName('first-contentful-paint')[0];
  const blank = !document.getElementById('app');
  if (!blank && !mark && performance.now() - started < 30000) return setTimeout(() => poll(started), 10);
  const script = performance.getEntriesByName('selvaro-script')[0];
  window.__SELVARO_TEST_REPORT__({ event: 'timing', href: location.href, drawn: mark ? mark.startTime : null,
    script: script ? script.startTime : null,
    html: nav ? nav.responseEnd : null,
    fcp: fcp ? fcp.startTime : null, loaded: nav ? nav.loadEventEnd : null });
})(performance.now())`.replace(/\n\s*/g, ' ');

function catalogue(n) {
  const keys = ['C', 'G', 'D', 'A', 'E', 'F', 'Bb', 'Eb', 'Am', 'Em'];
  return Array.from({ length: n }, (_, i) => ({
    id: `s${i}`, title: `Song number ${i} — grace & glory`, artist: `Artist ${i % 120}`, key: keys[i % keys.length],
    bpm: 60 + (i % 90), duration: 180 + (i % 200), nBeats: 400 + (i % 300), category: i % 2 ? 'Praise & Worship' : 'Hymns',
    plays: i * 7, createdAt: 1_700_000_000_000 + i * 1000, hasChords: true,
  }));
}

// Port 3000 is the shell's service base: a relay there passes everything to the service under
// test, except the catalogue (2,000 songs of ours), a sign-in page and a blank page.
function relay(target, { email, password }, listBody) {
  const pages = {
    '/__bench/blank': '<!doctype html><title>x</title><p>blank</p>',
    '/__bench/sign-in': `<!doctype html><title>sign in</title><script>
fetch('/api/auth/login', { method: 'POST', credentials: 'include', headers: { 'Content-Type': 'application/json', 'X-Requested-With': 'XMLHttpRequest' },
  body: ${JSON.stringify(JSON.stringify({ email, password }))} }).then((r) => window.__SELVARO_TEST_REPORT__({ event: 'signed-in', status: r.status }));
</script>`,
  };
  const server = http.createServer((req, res) => {
    if (pages[req.url]) {
      res.writeHead(200, { 'content-type': 'text/html' });
      return res.end(pages[req.url]);
    }
    if (req.method === 'GET' && /^\/api\/songs(\?|$)/.test(req.url)) {
      res.writeHead(200, {
        'content-type': 'application/json',
        'access-control-allow-origin': req.headers.origin ?? '*',
        'access-control-allow-credentials': 'true',
        vary: 'Origin',
      });
      return res.end(listBody);
    }
    const upstream = http.request(
      { host: '127.0.0.1', port: new URL(target).port, method: req.method, path: req.url, headers: req.headers },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      },
    );
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  return new Promise((resolve) => server.listen(SERVICE_PORT, '127.0.0.1', () => resolve(server)));
}

if (await portAnswers(SERVICE_PORT)) {
  console.log(`| first page drawn in the desktop window | not measured: port ${SERVICE_PORT} is taken by another program | < 300 ms |`);
  process.exit(0);
}
const service = await startService({ env: { SELVARO_ORIGINS: `http://127.0.0.1:${SERVICE_PORT}` } });
const user = await registerUser(service.base, { name: 'Desk Bench' });
const front = await relay(service.base, user, JSON.stringify(catalogue(2000)));
const tree = makeTree();
// One profile for every start, so a new start finds the session and the kept catalogue.
const profile = mkdtempSync(path.join(os.tmpdir(), 'selvaro-bench-profile-'));
const env = { XDG_DATA_HOME: path.join(profile, 'data'), XDG_CACHE_HOME: path.join(profile, 'cache'), XDG_CONFIG_HOME: path.join(profile, 'config') };
let shell = startShell(tree.exe, env);

async function timing(href) {
  const from = shell.reports.length;
  shell.send(`eval ${PROBE}`);
  return shell.report('the page timing', (r) => r.event === 'timing' && r.href === href, from);
}
async function go(line, href) {
  const from = shell.reports.length;
  shell.send(line);
  await shell.report(`${line}`, (r) => r.event === 'paint' && r.href === href, from);
  return timing(href);
}

try {
  await shell.report('the first start', (r) => r.event === 'paint' && r.href === START);
  let from = shell.reports.length;
  shell.send(`navigate http://127.0.0.1:${SERVICE_PORT}/__bench/sign-in`);
  await shell.report('the sign-in', (r) => r.event === 'signed-in', from);
  // The first signed-in start fetches and keeps the member and the catalogue.
  await go(`navigate ${START}`, START);
  await waitFor('the kept catalogue', async () => {
    from = shell.reports.length;
    shell.send(`eval window.__SELVARO_TEST_REPORT__({ event: 'kept', songs: Object.keys(localStorage).some((k) => k.startsWith('selv.songs.') && localStorage.getItem(k).length > 100000) })`);
    return (await shell.report('the storage check', (r) => r.event === 'kept', from)).songs;
  });

  const blank = [];
  const warm = [];
  for (let i = 0; i < LOADS; i++) {
    const b = await go(`navigate http://127.0.0.1:${SERVICE_PORT}/__bench/blank`, `http://127.0.0.1:${SERVICE_PORT}/__bench/blank`);
    blank.push(b.fcp ?? b.loaded);
    await go(`navigate ${START}`, START);
    warm.push(await go('reload', START));
  }
  const cold = [];
  for (let i = 0; i < STARTS; i++) {
    // Closed the way a window is closed, so the engine writes the profile out first.
    shell.child.kill('SIGTERM');
    await Promise.race([shell.exited, new Promise((r) => setTimeout(r, 15000))]);
    await shell.stop();
    shell = startShell(tree.exe, env);
    await shell.report('a new start', (r) => r.event === 'paint' && r.href === START);
    cold.push(await timing(START));
  }
  const b = median(blank);
  const row = (label, runs) => {
    const at = (key) => fmt(median(runs.map((r) => r[key] ?? NaN)));
    const drawn = median(runs.map((r) => r.drawn));
    return `| ${label} | ${fmt(drawn)} (${(drawn / b).toFixed(2)}× blank; start page in ${at('html')}, entry script run by ${at('script')}) | < 300 ms, ≤ 2.5× blank |`;
  };
  console.log('| desktop window (WebKitGTK) | median | target |');
  console.log('|---|---|---|');
  console.log(`| blank page, first paint in the same window (peer) | ${fmt(b)} | — |`);
  console.log(row('first page drawn, warm: a reload of the running window, cached user + 2,000 cached songs', warm));
  console.log(row('first page drawn, cold: a new start of the shell with the same profile', cold));
  console.log(`(${LOADS} reloads, ${STARTS} starts)`);
} finally {
  await shell.stop();
  tree.cleanup();
  try {
    rmSync(profile, { recursive: true, force: true, maxRetries: 10 });
  } catch {
    // WebKit's helpers may still be writing their caches; the folder is a temporary one.
  }
  front.closeAllConnections();
  await new Promise((resolve) => front.close(resolve));
  await service.stop();
}
