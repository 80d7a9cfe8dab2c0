// The interface inside the real shell window: it boots from the embedded files, its service
// requests reach the remote service base with the session cookie, the title bar's buttons act
// on the window, and the session survives a reload. The song service is the real one; a small
// recording relay holds port 3000 (the remote base) in front of it, so the test can see what
// the embedded page sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { findWindow, geometry, isMaximized, makeTree, prop, requireFreeServicePort, screenshot, startShell, waitFor, x, SERVICE_PORT } from './harness.js';
import { registerUser, startService } from '../e2e/harness.js';

const START = 'selvaro://selvaro.localhost/';
const EMBEDDED_ORIGIN = 'selvaro://selvaro.localhost';

// A same-origin page of the service that signs in, as the sign-in page would; the cookie it
// gets belongs to the service's host, which is where the embedded page sends its requests.
const signInPage = (email, password) => `<!doctype html><title>sign in</title><script>
fetch('/api/auth/login', { method: 'POST', credentials: 'include',
  headers: { 'Content-Type': 'application/json', 'X-Requested-With': 'XMLHttpRequest' },
  body: ${JSON.stringify(JSON.stringify({ email, password }))} })
  .then((r) => window.__SELVARO_TEST_REPORT__({ event: 'signed-in', status: r.status }));
</script>`;

// Run in the embedded page (one line: the shell reads its test input by lines). Loads the
// weights the first page uses and reports whether they came from the interface's own files,
// what the body is drawn in, and any service worker or cache the page can see.
const FONT_PROBE = `(async () => {
  const faces = [];
  for (const font of ['400 16px "DM Sans"', '700 16px "DM Sans"', '800 16px "Barlow Condensed"']) {
    faces.push((await document.fonts.load(font)).length);
  }
  const outside = performance.getEntriesByType('resource').map((e) => e.name).filter((n) => !/^(selvaro:|http:\\/\\/127\\.0\\.0\\.1[:/])/.test(n));
  const workers = navigator.serviceWorker ? (await navigator.serviceWorker.getRegistrations()).length : 0;
  const cacheNames = globalThis.caches ? await caches.keys().catch(() => []) : [];
  window.__SELVARO_TEST_REPORT__({ event: 'fonts', faces, body: getComputedStyle(document.body).fontFamily,
    headings: document.fonts.check('800 16px "Barlow Condensed"'), outside, workers, caches: cacheNames.length });
})()`.replace(/\n\s*/g, ' ');

function relay(target, pages) {
  const seen = [];
  const server = http.createServer((req, res) => {
    if (pages[req.url]) {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(pages[req.url]);
      return;
    }
    const entry = {
      method: req.method,
      url: req.url,
      origin: req.headers.origin ?? null,
      session: /(^|;\s*)selvaro_session=/.test(req.headers.cookie ?? ''),
      status: null,
    };
    seen.push(entry);
    const upstream = http.request(
      { host: '127.0.0.1', port: new URL(target).port, method: req.method, path: req.url, headers: req.headers },
      (answer) => {
        entry.status = answer.statusCode;
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      },
    );
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  return new Promise((resolve) => server.listen(SERVICE_PORT, '127.0.0.1', () => resolve({ server, seen })));
}

// Clicks a title bar button: the bar is the top 32 px of the page, its buttons 46 px wide at
// the right end in the order minimise, maximise, close.
function clickTitleButton(win, which) {
  const g = geometry(win);
  const fromRight = { min: 2, max: 1, close: 0 }[which];
  const cx = g.width - 46 * fromRight - 23;
  x('xdotool', 'mousemove', '--window', win, String(cx), '16', 'click', '1');
}

test('the interface in the desktop window', async () => {
  await requireFreeServicePort();
  // The relay's own origin signs in below; the service trusts it like the one it listens on.
  const service = await startService({ env: { SELVARO_ORIGINS: `http://127.0.0.1:${SERVICE_PORT}` } });
  const user = await registerUser(service.base, { name: 'Desk Top' });
  const front = await relay(service.base, { '/__test/sign-in': signInPage(user.email, user.password) });
  const tree = makeTree(); // no service beside the shell: it must use the one on port 3000
  const shell = startShell(tree.exe);
  const since = (n) => front.seen.slice(n);
  try {
    await shell.report('first paint of the start page', (r) => r.event === 'paint' && r.href === START);
    const booted = await waitFor('the session check from the embedded page', () =>
      front.seen.find((s) => s.method === 'GET' && s.url === '/api/auth/me' && s.origin === EMBEDDED_ORIGIN && s.status === 200),
    );
    assert.equal(booted.session, false);
    const win = await findWindow();
    await waitFor('a maximised window', () => isMaximized(win));

    // Both type families come from the embedded files (there is no network here to fetch them
    // from), and no service worker or cache is there after start-up.
    shell.send(`eval ${FONT_PROBE}`);
    const fonts = await shell.report('the font check', (r) => r.event === 'fonts');
    assert.deepEqual(fonts.faces, [1, 1, 1], 'each weight loaded from an @font-face of our own');
    assert.match(fonts.body, /^"?DM Sans"?,/);
    assert.equal(fonts.headings, true);
    assert.deepEqual(fonts.outside, []);
    assert.deepEqual([fonts.workers, fonts.caches], [0, 0]);

    // Sign in on the service's own origin, then come back to the embedded interface.
    let from = shell.reports.length;
    shell.send(`navigate http://127.0.0.1:${SERVICE_PORT}/__test/sign-in`);
    const signedIn = await shell.report('the sign-in', (r) => r.event === 'signed-in', from);
    assert.equal(signedIn.status, 200);

    let mark = front.seen.length;
    from = shell.reports.length;
    shell.send(`navigate ${START}`);
    await shell.report('the interface again', (r) => r.event === 'paint' && r.href === START, from);
    // Only a signed-in interface asks for notifications: the cookie went with its requests.
    const notif = await waitFor('the signed-in interface to ask for notifications', () =>
      // Answered, too: the relay records a request before the service's answer comes back.
      since(mark).find((s) => s.method === 'GET' && s.url === '/api/notifications' && s.origin === EMBEDDED_ORIGIN && s.status !== null),
    );
    assert.equal(notif.session, true);
    assert.equal(notif.status, 200);
    const me = since(mark).find((s) => s.method === 'GET' && s.url === '/api/auth/me');
    assert.ok(me?.session, 'the session check carried the cookie');
    const shot = screenshot('interface-signed-in.png');
    assert.ok(shot.colours >= 8, `the screen looks blank (${shot.file})`);

    // A reload keeps the session: the start takes the cached path and the service agrees.
    mark = front.seen.length;
    from = shell.reports.length;
    shell.send('reload');
    await shell.report('paint after reload', (r) => r.event === 'paint' && r.href === START, from);
    const again = await waitFor('notifications after the reload', () =>
      since(mark).find((s) => s.method === 'GET' && s.url === '/api/notifications' && s.status !== null),
    );
    assert.equal(again.session, true);
    assert.equal(again.status, 200);

    // The title bar's buttons act on the window.
    clickTitleButton(win, 'max');
    await waitFor('the window restored by the maximise button', () => !isMaximized(win));
    x('xdotool', 'windowactivate', '--sync', win);
    clickTitleButton(win, 'max');
    await waitFor('the window maximised again', () => isMaximized(win));
    clickTitleButton(win, 'min');
    await waitFor('the window minimised', () => prop(win, '_NET_WM_STATE').includes('_NET_WM_STATE_HIDDEN'));
    x('xdotool', 'windowactivate', '--sync', win);
    await waitFor('the window shown again', () => !prop(win, '_NET_WM_STATE').includes('_NET_WM_STATE_HIDDEN'));
    screenshot('interface-restored.png');
    clickTitleButton(win, 'close');
    const { code } = await waitFor('the shell to exit', () =>
      Promise.race([shell.exited, new Promise((r) => setTimeout(() => r(null), 100))]),
    );
    assert.equal(code, 0);
  } finally {
    await shell.stop();
    tree.cleanup();
    front.server.closeAllConnections();
    await new Promise((resolve) => front.server.close(resolve));
    await service.stop();
  }
});
