// Updates and system notifications in the real shell window. The shell runs from a per-user
// install tree (versions/8.0.0 with `current` pointing at it) against a loopback release host
// that serves a signed newer version made here with a key made here. The silent check after
// start-up offers it; a tampered download fails with the fallback link and leaves the running
// version alone; the retry with the genuine archive installs it, switches `current` and starts
// it. Meanwhile the reminders and a new item of the service's notification feed reach a stand-in
// notification service on a private session bus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync,
  symlinkSync, writeFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import Database from 'better-sqlite3';
import { alive, findWindow, requireFreeServicePort, screenshot, startShell, waitFor, SERVICE_PORT } from './harness.js';
import { registerUser, startService } from '../e2e/harness.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const START = 'selvaro://selvaro.localhost/';
const RUNNING = '8.0.0';
const NEWER = '8.1.0';
const PLATFORM = `linux-${process.arch === 'x64' ? 'x86_64' : process.arch === 'arm64' ? 'aarch64' : process.arch}`;
const FEED_TEXT = 'New song: Way Maker — Sinach';

// The shell reads a release host from its environment only when it was built without one.
function builtWithReleaseHost() {
  const cache = path.join(path.dirname(process.env.SELVARO_BIN), 'CMakeCache.txt');
  return existsSync(cache) && /^SELVARO_RELEASE_HOST:\w+=.+$/m.test(readFileSync(cache, 'utf8'));
}

// <root>/versions/8.0.0/bin/selvaro (a copy of the built shell) and <root>/current.
function installTree() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'selvaro-install-'));
  const bin = path.join(root, 'versions', RUNNING, 'bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(process.env.SELVARO_BIN, path.join(bin, 'selvaro'));
  chmodSync(path.join(bin, 'selvaro'), 0o755);
  writeFileSync(path.join(root, 'versions', RUNNING, 'VERSION'), `${RUNNING}\n`);
  symlinkSync(`versions/${RUNNING}`, path.join(root, 'current'));
  return root;
}

// A release in the packaged layout whose "application" says which version started and through
// which path, then exits. Incompressible padding makes the download take several reads.
function signedRelease(dir) {
  const name = `selvaro-${NEWER}-${PLATFORM}.tar.gz`;
  const stage = path.join(dir, 'stage');
  mkdirSync(path.join(stage, 'bin'), { recursive: true });
  writeFileSync(
    path.join(stage, 'bin', 'selvaro'),
    // It reports that it runs (the old version waits for that before it ends), then stays.
    '#!/bin/sh\nhere=$(cd "$(dirname "$0")/.." && pwd -P)\nprintf \'%s\\n%s\\n%s\\n\' "$0" "$(cat "$here/VERSION")" "$$" > "$here/started"\n' +
      'echo ready >&"$SELVARO_UPDATE_READY_FD"\nexec sleep 120\n',
  );
  chmodSync(path.join(stage, 'bin', 'selvaro'), 0o755);
  writeFileSync(path.join(stage, 'VERSION'), `${NEWER}\n`);
  writeFileSync(path.join(stage, 'padding.bin'), randomBytes(1536 * 1024));
  const archive = path.join(dir, name);
  execFileSync('tar', ['--format=ustar', '--owner=0', '--group=0', '--numeric-owner', '-czf', archive, '-C', stage, '.']);
  const pub = path.join(dir, 'test.pub');
  const sec = path.join(dir, 'test.key');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  execFileSync('minisign', ['-S', '-s', sec, '-m', archive, '-x', `${archive}.minisig`, '-t',
    `version:${NEWER} platform:${PLATFORM} file:${name}`], { stdio: 'ignore' });
  const good = readFileSync(archive);
  const tampered = Buffer.from(good);
  tampered[tampered.length >> 1] ^= 0x20;
  return {
    name,
    good,
    tampered,
    signature: readFileSync(`${archive}.minisig`).toString('base64'),
    publicKey: readFileSync(pub).toString('base64'),
  };
}

// The release host: the feed, and the archive sent in paced pieces like a real network would.
function releaseHost(release) {
  const state = { serve: release.tampered, downloads: 0, feeds: 0 };
  const server = http.createServer((req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    if (req.url === '/releases/latest/download/latest.json') {
      state.feeds += 1;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({
        version: NEWER,
        notes: 'Faster chord detection.\nA metronome that follows the song.',
        pub_date: new Date().toISOString(),
        platforms: { [PLATFORM]: { url: `${base}/releases/download/v${NEWER}/${release.name}`, signature: release.signature } },
      }));
      return;
    }
    if (req.url === `/releases/download/v${NEWER}/${release.name}`) {
      state.downloads += 1;
      const body = state.serve;
      res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': body.length });
      const piece = Math.ceil(body.length / 12);
      let at = 0;
      const next = () => {
        if (res.destroyed) return;
        res.write(body.subarray(at, at + piece));
        at += piece;
        if (at < body.length) setTimeout(next, 120);
        else res.end();
      };
      next();
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, state, base: `http://127.0.0.1:${server.address().port}` })));
}

// A private session bus with the stand-in notification service on it. The bus starts no
// services of its own (no settings, accessibility or proxy daemons): only ours is there.
async function notificationBus(dir) {
  const config = path.join(dir, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    readline.createInterface({ input: bus.stdout }).once('line', resolve);
    bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  const daemon = spawn('/usr/bin/python3', [path.join(HERE, 'notification-daemon.py')], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const events = [];
  readline.createInterface({ input: daemon.stdout }).on('line', (line) => events.push(JSON.parse(line)));
  await waitFor('the notification service on the test bus', () => events.some((e) => e.event === 'ready'), 20000);
  return {
    address,
    shown: () => events.filter((e) => e.event === 'notify'),
    stop() {
      for (const p of [daemon, bus]) if (p.exitCode === null && p.signalCode === null) p.kill();
    },
  };
}

// Run in the page (one line): reports the update dialog's state and the toasts whenever they
// change, so the test sees every step the user sees.
const WATCH_UPDATES = `(() => {
  let last = '';
  const look = () => {
    const d = document.querySelector('.update-dialog');
    const state = { event: 'update-ui', toasts: [...document.querySelectorAll('#toast-root .toast')].map((t) => t.textContent) };
    if (d) Object.assign(state, {
      version: d.querySelector('.update-line b')?.textContent,
      notes: d.querySelector('.update-notes')?.textContent ?? null,
      progressShown: !d.querySelector('[data-up-progress]').hidden,
      bar: d.querySelector('[data-up-bar]').style.width,
      status: d.querySelector('[data-up-status]').textContent,
      link: d.querySelector('[data-up-status] a')?.getAttribute('href') ?? null,
      buttonsEnabled: !d.querySelector('[data-up-install]').disabled && !d.querySelector('[data-up-later]').disabled,
    });
    const key = JSON.stringify(state);
    if (key !== last) { last = key; window.__SELVARO_TEST_REPORT__(state); }
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  look();
})()`.replace(/\n\s*/g, ' ');

// The page's latest state reaches the screen two frames after it changes.
async function onScreen(shell, name) {
  const from = shell.reports.length;
  shell.send(`eval requestAnimationFrame(() => requestAnimationFrame(() => window.__SELVARO_TEST_REPORT__({ event: 'frames' })))`);
  await shell.report('two drawn frames', (r) => r.event === 'frames', from);
  return screenshot(name);
}

const signInScript = (email, password) => `fetch('http://127.0.0.1:${SERVICE_PORT}/api/auth/login', { method: 'POST',
  credentials: 'include', headers: { 'Content-Type': 'application/json', 'X-Requested-With': 'XMLHttpRequest' },
  body: ${JSON.stringify(JSON.stringify({ email, password }))} }).then((r) => {
  const prefs = JSON.parse(localStorage.getItem('tonalia.prefs') || '{}');
  localStorage.setItem('tonalia.prefs', JSON.stringify({ ...prefs, notifFeatures: true }));
  window.__SELVARO_TEST_REPORT__({ event: 'signed-in', status: r.status });
})`.replace(/\n\s*/g, ' ');

test('updates from a loopback release host and notifications on the session bus', { timeout: 180_000 }, async (t) => {
  if (builtWithReleaseHost()) {
    t.skip('this shell was built with a release host of its own');
    return;
  }
  await requireFreeServicePort();
  const work = mkdtempSync(path.join(os.tmpdir(), 'selvaro-updates-'));
  const release = signedRelease(work);
  const host = await releaseHost(release);
  const bus = await notificationBus(work);
  const service = await startService({ env: { PORT: String(SERVICE_PORT) } });
  const root = installTree();
  let shell = null;
  try {
    const user = await registerUser(service.base, { name: 'Ada Keys' });
    const db = new Database(path.join(service.dataDir, 'selvaro.db'));
    const { id } = db.prepare('SELECT id FROM users WHERE email = ?').get(user.email);
    db.prepare('INSERT INTO notifications (user_id, text, type, link, created_at) VALUES (?, ?, ?, ?, ?)')
      .run(id, FEED_TEXT, 'song', '/song/1', Date.now());
    db.close();

    shell = startShell(path.join(root, 'current', 'bin', 'selvaro'), {
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      GSETTINGS_BACKEND: 'memory',
      SELVARO_RELEASE_HOST: host.base,
      SELVARO_UPDATE_PUBKEY: release.publicKey,
    });
    await shell.report('first paint of the start page', (r) => r.event === 'paint' && r.href === START);
    await findWindow();

    // Signed in with the new-feature alerts on, the next start-up announces the feed's item.
    let from = shell.reports.length;
    shell.send(`eval ${signInScript(user.email, user.password)}`);
    assert.equal((await shell.report('the sign-in', (r) => r.event === 'signed-in', from)).status, 200);
    from = shell.reports.length;
    shell.send('reload');
    await shell.report('paint after the reload', (r) => r.event === 'paint' && r.href === START, from);
    shell.send(`eval ${WATCH_UPDATES}`);

    const feed = await waitFor('the feed item as a system notification', () => bus.shown().find((n) => n.body === FEED_TEXT));
    assert.deepEqual([feed.app, feed.summary], ['Selvaro', 'Selvaro']);
    // First start with both reminders on: the practice and the weekly reminder, 9 s in.
    const practice = await waitFor('the practice reminder', () => bus.shown().find((n) => n.body.startsWith('Time to practice')));
    assert.deepEqual([practice.summary, practice.body], ['Selvaro', 'Time to practice — keep your streak going! 🎹']);
    const weekly = await waitFor('the weekly reminder', () => bus.shown().find((n) => n.summary === 'Your week with Selvaro'));
    assert.equal(weekly.body, 'Open the app to see your practice summary.');
    assert.equal(bus.shown().filter((n) => n.body === FEED_TEXT).length, 1, 'the feed item is announced once');

    // The silent check 12 s after start-up offers the newer version.
    const offered = await shell.report('the update dialog', (r) => r.event === 'update-ui' && r.version);
    assert.equal(offered.version, NEWER);
    assert.equal(offered.notes, 'Faster chord detection.\nA metronome that follows the song.');
    assert.equal(offered.progressShown, false);
    await onScreen(shell, 'update-offered.png');

    // A tampered archive: refused before anything is unpacked, the fallback link, the old
    // version still running from an unchanged `current`.
    from = shell.reports.length;
    shell.send(`eval document.querySelector('[data-up-install]').click()`);
    const failed = await shell.report('the failed install', (r) => r.event === 'update-ui' && r.link, from);
    assert.equal(failed.link, `${host.base}/releases/latest`);
    assert.match(failed.status, /^Couldn’t install automatically\. Download the installer$/);
    assert.ok(failed.toasts.includes('Update failed: the download does not match its signature'), JSON.stringify(failed.toasts));
    assert.equal(failed.buttonsEnabled, true);
    assert.equal(host.state.downloads, 1);
    await onScreen(shell, 'update-failed.png');
    assert.ok(alive(shell.child.pid));
    assert.equal(readlinkSync(path.join(root, 'current')), `versions/${RUNNING}`);
    assert.deepEqual(readdirSync(path.join(root, 'versions')), [RUNNING], 'nothing half-installed');

    // The retry with the genuine archive: progress, then the new version from `current`.
    host.state.serve = release.good;
    from = shell.reports.length;
    shell.send(`eval document.querySelector('[data-up-install]').click()`);
    const partway = await shell.report('progress partway', (r) => r.event === 'update-ui' && /^([1-9]|[1-9]\d)%$/.test(r.bar), from);
    assert.equal(partway.status, 'Downloading…');
    assert.equal(partway.buttonsEnabled, false);
    const { code } = await waitFor('the old version to hand over and exit', () =>
      Promise.race([shell.exited, new Promise((r) => setTimeout(() => r(null), 100))]),
    );
    assert.equal(code, 0);
    const marker = path.join(root, 'versions', NEWER, 'started');
    await waitFor('the new version to start', () => existsSync(marker) && readFileSync(marker, 'utf8').endsWith('\n'));
    const [startedAs, startedVersion, startedPid] = readFileSync(marker, 'utf8').trim().split('\n');
    process.kill(Number(startedPid));
    assert.deepEqual([startedAs, startedVersion], [path.join(root, 'current', 'bin', 'selvaro'), NEWER]);
    assert.equal(readlinkSync(path.join(root, 'current')), `versions/${NEWER}`);
    assert.deepEqual(readdirSync(path.join(root, 'versions')).sort(), [RUNNING, NEWER].sort());
    assert.deepEqual(readdirSync(root).filter((f) => f.startsWith('.')), [], 'no download or partial folder left');
  } finally {
    await shell?.stop();
    bus.stop();
    host.server.closeAllConnections();
    await new Promise((resolve) => host.server.close(resolve));
    await service.stop();
    rmSync(root, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  }
});
