// Chromium driver: serves the checkout on a loopback port of its own, opens a blank page there
// and runs the same benchmark inside it, one fresh module instance per run.
import { createServer } from 'node:http';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = fileURLToPath(new URL('../../', import.meta.url));
const server = createServer(async (req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^([/\\])+/, '');
  const file = join(root, path);
  const allowed = ['client/theory/', 'bench/theory/'].some((p) => path.startsWith(p.replaceAll('/', sep)));
  if (!allowed || !file.startsWith(root)) { res.writeHead(404).end(); return; }
  try {
    const body = await readFile(file);
    res.writeHead(200, { 'content-type': file.endsWith('.html') ? 'text/html' : 'text/javascript' }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;
const profile = await mkdtemp(join(tmpdir(), 'selvaro-bench-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--disable-quic'],
});
try {
  const page = browser.pages()[0] ?? await browser.newPage();
  await page.goto(`${origin}/bench/theory/page.html`);
  const result = await page.evaluate(async () => {
    const { benchVoicings } = await import('./voicing-bench.mjs');
    return benchVoicings(async (run) => ({
      V: await import(`../../client/theory/voicings.js?run=${run}`),
      S: await import('../../client/theory/symbols.js'),
    }));
  });
  console.log(JSON.stringify(result));
} finally {
  await browser.close();
  server.close();
  await rm(profile, { recursive: true, force: true });
}
