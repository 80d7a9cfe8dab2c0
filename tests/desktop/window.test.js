// The real shell window under Xvfb + openbox: start-up with and without a running service, the
// embedded start page, in-app reloads, the script bridge from a loopback page, foreign pages,
// and what happens to the service when the window closes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import {
  SERVICE_PORT, alive, fakeServiceScript, findWindow, geometry, isMaximized, makeTree, portAnswers, prop,
  readPid, requireFreeServicePort, screenSize, screenshot, startShell, waitFor, x,
} from './harness.js';

const START = 'selvaro://selvaro.localhost/';

function closeWithWindowManager(win) {
  x('xdotool', 'windowactivate', '--sync', win);
  x('xdotool', 'key', '--clearmodifiers', 'alt+F4');
}

async function exitOf(shell) {
  return waitFor('the shell to exit', async () => {
    const done = await Promise.race([shell.exited, new Promise((r) => setTimeout(() => r(null), 100))]);
    return done;
  });
}

test('starts the service it finds, shows the start page maximised and frameless, stops the service on close', async () => {
  await requireFreeServicePort();
  const tree = makeTree(fakeServiceScript());
  const shell = startShell(tree.exe);
  let pid = null;
  try {
    const paint = await shell.report('first paint of the start page', (r) => r.event === 'paint');
    assert.equal(paint.href, START);
    const load = shell.reports.find((r) => r.event === 'load');
    assert.match(load.title, /Selvaro/);

    pid = await waitFor('the started service', () => readPid(path.join(tree.root, 'server', 'service.pid')));
    assert.ok(alive(pid));
    assert.ok(await portAnswers(SERVICE_PORT));

    const win = await findWindow();
    await waitFor('a maximised window', () => isMaximized(win));
    const screen = screenSize();
    await waitFor('the window to fill the screen', () => {
      const g = geometry(win);
      return g.width === screen.width && g.height === screen.height;
    });
    assert.match(prop(win, 'WM_NAME'), /"Selvaro"/);
    assert.match(prop(win, '_NET_WM_ICON'), /Icon \(128 x 128\)/, 'the bundle icon is the window icon');
    // No decorations asked of the window manager, and none drawn.
    assert.match(prop(win, '_MOTIF_WM_HINTS'), /= 0x2, 0x0,/);
    assert.match(prop(win, '_NET_FRAME_EXTENTS'), /= 0, 0, 0, 0/);
    // The page repaints after the window manager maximises it: wait for a drawn screen.
    let shot = null;
    await waitFor('a painted start page on screen', () => {
      shot = screenshot('start-page.png');
      return shot.colours >= 8;
    }, 15000).catch((e) => {
      throw new Error(`${e.message}: ${shot?.colours} colours in ${shot?.file}`);
    });

    // An in-app path loaded and then reloaded is answered with the start page.
    let from = shell.reports.length;
    shell.send(`navigate ${START}song/x`);
    const first = await shell.report('load of /song/x', (r) => r.event === 'load' && r.href === `${START}song/x`, from);
    assert.equal(first.title, load.title);
    from = shell.reports.length;
    shell.send('reload');
    const again = await shell.report('reload of /song/x', (r) => r.event === 'load' && r.href === `${START}song/x`, from);
    assert.equal(again.title, load.title);
    await shell.report('paint after reload', (r) => r.event === 'paint' && r.href === `${START}song/x`, from);
    screenshot('song-path-reloaded.png');

    closeWithWindowManager(win);
    const { code } = await exitOf(shell);
    assert.equal(code, 0);
    assert.equal(alive(pid), false, 'the service the shell started is stopped before it exits');
    assert.equal(shell.stderr().includes('CRITICAL'), false, shell.stderr());
  } finally {
    await shell.stop();
    if (pid && alive(pid)) {
      process.kill(pid, 'SIGKILL');
      await waitFor('the orphaned service to end', async () => !(await portAnswers(SERVICE_PORT)));
    }
    tree.cleanup();
  }
});

const BRIDGE_PAGE = `<!doctype html><title>bridge</title><body style="background:#234">
<script>
(async () => {
  const out = { event: 'bridge' };
  const api = window.__SELVARO__;
  const internals = window.__SELVARO_INTERNALS__;
  const attempt = async (f) => { try { return { ok: await f() }; } catch (e) { return { error: e.message }; } };
  const w = api.window.getCurrentWindow();
  out.label = w.label;
  out.metaLabel = internals.metadata.currentWindow.label;
  out.maximizedBefore = await w.isMaximized();
  await w.toggleMaximize();
  const until = Date.now() + 15000;
  while ((await w.isMaximized()) && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  out.maximizedAfter = await w.isMaximized();
  out.permission = await api.notification.isPermissionGranted();
  out.requested = await api.notification.requestPermission();
  out.browserPermission = typeof Notification === 'function' ? Notification.permission : null;
  out.update = await attempt(() => api.updater.check());
  out.process = typeof api.process;
  out.relaunch = await attempt(() => internals.invoke('process.restart', {}));
  out.menu = await attempt(() => internals.invoke('menu.append', {}));
  out.notAdmitted = await attempt(() => internals.invoke('window.set_title', { title: 'x' }));
  out.badName = await attempt(() => internals.invoke('Window Close'));
  out.otherWindow = await attempt(() => internals.invoke('window.minimize', { label: 'other' }));
  out.noToken = await attempt(() => window.webkit.messageHandlers.selvaro.postMessage({ token: 'guess', cmd: 'window.minimize' }));
  out.malformed = await attempt(() => window.webkit.messageHandlers.selvaro.postMessage(42));
  window.__SELVARO_TEST_REPORT__(out);
})();
</script>`;

// A drag handle filling the page with a button inside it (within the 360 × 600 minimum size);
// the page reports presses and releases so the test knows when each reached it.
const DRAG_PAGE = `<!doctype html><title>drag</title>
<body style="margin:0"><div id="handle" data-selvaro-drag-region style="position:fixed;inset:0;background:#345">
<button id="child" style="position:absolute;left:200px;top:40px;width:100px;height:60px">child</button></div>
<script>
for (const type of ['mousedown', 'mouseup']) {
  window.addEventListener(type, (e) => window.__SELVARO_TEST_REPORT__({ event: type, target: e.target.id, detail: e.detail }));
}
window.addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() =>
  window.__SELVARO_TEST_REPORT__({ event: 'drag-page-ready' }))));
</script>`;

const CLOSE_PAGE = `<!doctype html><title>close</title><script>
window.__SELVARO__.window.getCurrentWindow().close();
</script>`;

// A page of another origin: it must find no host objects and get nothing through the channel.
const FOREIGN_PAGE = `<!doctype html><title>foreign</title><script>
(async () => {
  const out = { api: typeof window.__SELVARO__, internals: typeof window.__SELVARO_INTERNALS__ };
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.selvaro;
  try {
    out.direct = { ok: await channel.postMessage({ token: 'guess', cmd: 'window.minimize', args: {} }) };
  } catch (e) {
    out.direct = { error: String(e && e.message || e) };
  }
  fetch('/result', { method: 'POST', body: JSON.stringify(out) });
})();
</script>`;

function serve(host, port, routes) {
  const results = [];
  const server = http.createServer((req, res) => {
    if (req.method === 'POST') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        results.push(JSON.parse(body));
        res.end('{}');
      });
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(routes[req.url] || '<!doctype html><title>service</title>');
  });
  return new Promise((resolve) => server.listen(port, host, () => resolve({ server, results, port: server.address().port })));
}

test('leaves a running service alone; the bridge answers loopback pages and refuses others', async () => {
  await requireFreeServicePort();
  const service = await serve('127.0.0.1', SERVICE_PORT, {
    '/bridge.html': BRIDGE_PAGE,
    '/drag.html': DRAG_PAGE,
    '/close.html': CLOSE_PAGE,
  });
  const foreign = await serve('127.0.0.2', 0, { '/foreign.html': FOREIGN_PAGE });
  // A service script that must not be started, since one already answers.
  const tree = makeTree(`require('node:fs').writeFileSync(__dirname + '/started', 'yes');`);
  const shell = startShell(tree.exe);
  try {
    await shell.report('first paint of the start page', (r) => r.event === 'paint');
    const win = await findWindow();
    await waitFor('a maximised window', () => isMaximized(win));

    let from = shell.reports.length;
    shell.send(`navigate http://127.0.0.1:${SERVICE_PORT}/bridge.html`);
    const r = await shell.report('bridge results', (m) => m.event === 'bridge', from);
    assert.equal(r.label, 'main');
    assert.equal(r.metaLabel, 'main');
    assert.equal(r.maximizedBefore, true);
    assert.equal(r.maximizedAfter, false);
    assert.equal(r.permission, true);
    assert.equal(r.requested, 'granted');
    assert.equal(r.browserPermission, 'granted');
    assert.deepEqual(r.update, { ok: null }, 'no release host configured: no update');
    // Only commands a facility handles are admitted: nothing offers a process or menu facility.
    assert.equal(r.process, 'undefined');
    assert.deepEqual(r.relaunch, { error: 'command not allowed: process.restart' });
    assert.deepEqual(r.menu, { error: 'command not allowed: menu.append' });
    assert.deepEqual(r.notAdmitted, { error: 'command not allowed: window.set_title' });
    assert.deepEqual(r.badName, { error: 'malformed command name' });
    assert.deepEqual(r.otherWindow, { error: 'no window labelled other' });
    assert.deepEqual(r.noToken, { error: 'caller not allowed' });
    assert.deepEqual(r.malformed, { error: 'malformed message' });

    // Restored size, and the minimum size holds against the window manager.
    await waitFor('the restored 1440 × 900 window', () => {
      const g = geometry(win);
      return g.width === 1440 && g.height === 900;
    });
    x('xdotool', 'windowsize', win, '200', '200');
    await waitFor('the size request to be answered', () => {
      const g = geometry(win);
      return g.width !== 1440 || g.height !== 900;
    }, 5000).catch(() => {});
    const small = geometry(win);
    assert.ok(small.width >= 360 && small.height >= 600, `window shrank to ${small.width} × ${small.height}`);

    // Drag handles: a press on the handle moves the window, a press on a control inside it does
    // not, and a double press maximises.
    from = shell.reports.length;
    shell.send(`navigate http://127.0.0.1:${SERVICE_PORT}/drag.html`);
    await shell.report('the drag page', (m) => m.event === 'drag-page-ready', from);
    const before = geometry(win);
    from = shell.reports.length;
    x('xdotool', 'mousemove', '--window', win, '100', '300', 'mousedown', '1');
    await shell.report('the press on the handle', (m) => m.event === 'mousedown' && m.target === 'handle', from);
    x('xdotool', 'mousemove_relative', '--sync', '--', '120', '80');
    x('xdotool', 'mouseup', '1');
    const moved = await waitFor('the window to follow the pointer', () => {
      const g = geometry(win);
      return g.x !== before.x || g.y !== before.y ? g : null;
    });
    assert.ok(Math.abs(moved.x - before.x - 120) <= 2 && Math.abs(moved.y - before.y - 80) <= 2,
      `moved from ${before.x},${before.y} to ${moved.x},${moved.y}`);

    from = shell.reports.length;
    x('xdotool', 'mousemove', '--window', win, '250', '70', 'mousedown', '1');
    await shell.report('the press on the child button', (m) => m.event === 'mousedown' && m.target === 'child', from)
      .catch((e) => { throw new Error(`${e.message}; page saw ${JSON.stringify(shell.reports.slice(from))}`); });
    x('xdotool', 'mousemove_relative', '--sync', '--', '60', '60');
    x('xdotool', 'mouseup', '1');
    await shell.report('the release reaching the page', (m) => m.event === 'mouseup', from);
    assert.deepEqual(geometry(win), moved, 'a press on a control inside the handle moved the window');

    from = shell.reports.length;
    x('xdotool', 'mousemove', '--window', win, '100', '400', 'click', '--repeat', '2', '--delay', '60', '1');
    await waitFor('a double press to maximise', () => isMaximized(win));

    shell.send(`navigate http://127.0.0.2:${foreign.port}/foreign.html`);
    const f = await waitFor('the foreign page result', () => foreign.results[0]);
    assert.equal(f.api, 'undefined');
    assert.equal(f.internals, 'undefined');
    assert.deepEqual(f.direct, { error: 'caller not allowed' });
    assert.equal(prop(win, '_NET_WM_STATE').includes('_NET_WM_STATE_HIDDEN'), false, 'the foreign page minimised the window');

    // The close command of the bridge ends the shell like the window manager does.
    shell.send(`navigate http://127.0.0.1:${SERVICE_PORT}/close.html`);
    const { code } = await exitOf(shell);
    assert.equal(code, 0);
    assert.ok(await portAnswers(SERVICE_PORT), 'the service that was already running survives');
    assert.equal(existsSync(path.join(tree.root, 'server', 'started')), false, 'no second service was started');
  } finally {
    for (const s of [service.server, foreign.server]) {
      s.closeAllConnections();
      s.close();
    }
    await shell.stop();
    tree.cleanup();
  }
});

test('without node on PATH the shell says so once and still opens the window', async () => {
  await requireFreeServicePort();
  const tree = makeTree(fakeServiceScript());
  const emptyBin = path.join(tree.root, 'empty-bin');
  mkdirSync(emptyBin);
  const shell = startShell(tree.exe, { PATH: emptyBin });
  try {
    await shell.report('first paint of the start page', (r) => r.event === 'paint' && r.href === START);
    assert.equal(
      shell.stderr().split('\n').filter((l) => l.startsWith('Selvaro:')).join('\n'),
      'Selvaro: failed to launch the local server via `node` (No such file or directory). Is Node.js installed and on PATH?',
    );
    const win = await findWindow();
    closeWithWindowManager(win);
    assert.equal((await exitOf(shell)).code, 0);
  } finally {
    await shell.stop();
    tree.cleanup();
  }
});
