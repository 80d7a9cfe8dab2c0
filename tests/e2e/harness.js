// End-to-end harness: the real song service on a free loopback port with a temporary data
// folder, the built interface, and Debian's Chromium driven by playwright-core. Suites use
// it through node's test runner:
//
//   const env = await startService();            // or serveStatic() for a service that is down
//   const browser = await launchBrowser();
//   const page = await openPage(browser, env.base, '/', { width: 1280 });
//   ...
//   await browser.close(); await env.stop();
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const LISTENING = /Selvaro song service listening on (http:\/\/\S+)/;

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

export function tempDir(prefix = 'selvaro-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// The built interface. `make test` builds it first; a suite run on its own builds it once.
export function clientDir() {
  const dir = process.env.SELVARO_E2E_CLIENT || path.join(ROOT, 'client/dist');
  if (!fs.existsSync(path.join(dir, 'index.html'))) {
    const built = spawnSync('npx', ['vite', 'build', '--logLevel', 'warn'], { cwd: ROOT, stdio: 'inherit' });
    if (built.status !== 0) throw new Error('the interface could not be built');
  }
  return dir;
}

// Resolves when `check` returns something truthy; rejects with `what` after the deadline.
export async function waitFor(check, { timeout = 10_000, interval = 25, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// Starts `node server/index.js` on a free port. `env` adds settings (e.g. SELVARO_ADMIN_EMAILS).
export async function startService({ env = {}, dataDir = tempDir(), client = clientDir() } = {}) {
  const child = spawn(process.execPath, ['server/index.js'], {
    cwd: ROOT,
    env: {
      ...process.env,
      PORT: '0',
      HOST: '127.0.0.1',
      SELVARO_DATA: dataDir,
      SELVARO_DEMO: '0',
      SELVARO_CLIENT_DIR: client,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const base = await new Promise((resolve, reject) => {
    // A deadline for a loaded machine; a service that misses it is stopped, so that it cannot
    // keep the suite's process alive.
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the song service did not start:\n${output}`));
    }, 60_000);
    const onData = (chunk) => {
      output += chunk;
      const m = LISTENING.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the song service exited with ${code}:\n${output}`));
    });
  });
  child.stdout.resume();
  child.stderr.resume();
  return {
    base,
    dataDir,
    process: child,
    api: apiClient(base),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Serves the built interface with no song service behind it: every service path fails as
// a refused connection would (the socket is dropped without an answer).
export async function serveStatic({ client = clientDir() } = {}) {
  const types = { '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.html': 'text/html', '.json': 'application/json' };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (/^\/(api|audio|updates)(\/|$)/.test(url.pathname)) {
      req.socket.destroy();
      return;
    }
    let file = path.join(client, decodeURIComponent(url.pathname));
    if (!file.startsWith(client) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      file = path.join(client, 'index.html');
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A small client with its own cookie jar, for fixtures made through the service's API.
export function apiClient(base) {
  const jar = new Map();
  async function call(method, url, json) {
    const headers = { 'X-Requested-With': 'XMLHttpRequest' };
    if (jar.size) headers.Cookie = [...jar].map(([k, v]) => `${k}=${v}`).join('; ');
    if (json !== undefined) headers['Content-Type'] = 'application/json';
    const res = await fetch(base + url, { method, headers, body: json === undefined ? undefined : JSON.stringify(json) });
    for (const line of res.headers.getSetCookie()) {
      const [pair] = line.split(';');
      const at = pair.indexOf('=');
      const name = pair.slice(0, at).trim();
      const value = pair.slice(at + 1);
      if (value === '' || /max-age=0|expires=thu, 01 jan 1970/i.test(line)) jar.delete(name);
      else jar.set(name, value);
    }
    const type = res.headers.get('content-type') || '';
    return { status: res.status, data: type.includes('json') ? await res.json() : await res.text() };
  }
  return {
    jar,
    get: (url) => call('GET', url),
    post: (url, json) => call('POST', url, json),
    patch: (url, json) => call('PATCH', url, json),
  };
}

let userCount = 0;

// Registers a user through the API and returns the record with the password used.
export async function registerUser(base, { name = 'Test User', email, password = 'correct horse 1', lang } = {}) {
  const api = apiClient(base);
  const address = email ?? `user${process.pid}-${++userCount}@example.org`;
  const res = await api.post('/api/auth/register', { email: address, password, name, ...(lang ? { lang } : {}) });
  if (res.status !== 200) throw new Error(`registration failed (${res.status}): ${JSON.stringify(res.data)}`);
  return { ...res.data, password, api };
}

// Signs a browser context in: the session cookie lands in the context's own jar.
export async function signIn(context, base, { email, password }) {
  const res = await context.request.post(`${base}/api/auth/login`, {
    data: { email, password },
    headers: { 'X-Requested-With': 'XMLHttpRequest' },
  });
  if (!res.ok()) throw new Error(`sign-in failed (${res.status()}): ${await res.text()}`);
  return res.json();
}

export function launchBrowser() {
  return chromium.launch({ executablePath: process.env.SELVARO_CHROMIUM || '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// A fresh context (its own storage and cookies) with the web font service cut off, as on a
// machine without network; page errors are collected in `context.pageErrors`. The offline
// worker is blocked unless a test asks for it (`serviceWorkers: 'allow'`): requests it makes
// would pass the stand-ins tests install with `route`.
export async function newContext(browser, { width = 1280, height = 800, ...options } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, serviceWorkers: 'block', ...options });
  context.pageErrors = [];
  await context.route(/^https:\/\/fonts\.(googleapis|gstatic)\.com\//, (r) => r.abort());
  context.on('page', (page) => page.on('pageerror', (err) => context.pageErrors.push(err)));
  return context;
}

// Opens `pathName` and waits until the interface has drawn something into its root.
// A context that remembers every toast, so that a check never races the toast's 3.2 s life.
export async function toastContext(browser, options) {
  const ctx = await newContext(browser, options);
  await ctx.addInitScript(() => {
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.classList?.contains('toast')) window.__toasts.push({ text: n.textContent, error: n.classList.contains('error') });
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
  return ctx;
}

// The toast with exactly this text, once a page of a toastContext has shown it.
export function toastSeen(page, text) {
  return waitFor(() => page.evaluate((t) => window.__toasts.find((x) => x.text === t) ?? null, text), { timeout: 30_000, what: `the toast "${text}"` });
}

export async function openPage(context, base, pathName = '/') {
  const page = await context.newPage();
  await page.goto(base + pathName);
  await page.waitForFunction(() => document.getElementById('app')?.childElementCount > 0);
  return page;
}
