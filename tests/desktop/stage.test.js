// Stage mode in the real window: the shell keeps the screen awake through the desktop's
// screensaver service on a private session bus while a set plays, lets it go when the set is
// left, and a PageDown pressed on the window turns to the next song.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { registerUser, startService } from '../e2e/harness.js';
import { progression, uploadSong } from '../e2e/player-fixtures.js';
import { findWindow, makeTree, requireFreeServicePort, screenshot, startShell, waitFor, x, SERVICE_PORT } from './harness.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const START = 'selvaro://selvaro.localhost/';
let service, admin, setId, tree, shell, win, bus, work;
let probes = 0;

async function probe(expression) {
  const id = ++probes;
  const from = shell.reports.length;
  shell.send(`eval (async () => { let value, error; try { value = await (${expression}); } catch (e) { error = String((e && e.message) || e); } window.__SELVARO_TEST_REPORT__({ event: 'probe', id: ${id}, value, error }); })()`);
  const answer = await shell.report(`the page's answer ${id}`, (r) => r.event === 'probe' && r.id === id, from);
  if (answer.error) throw new Error(answer.error);
  return answer.value;
}

const until = (check, what, ms = 30000) =>
  probe(`new Promise((resolve, reject) => { const end = Date.now() + ${ms}; const tick = () => { const v = (${check})(); if (v) return resolve(v); if (Date.now() > end) return reject(new Error('timed out waiting for ' + ${JSON.stringify(what)})); setTimeout(tick, 50); }; tick(); })`);

// A private session bus with only the stand-in screensaver service on it.
async function screensaverBus(dir) {
  const config = path.join(dir, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  const daemonBus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    readline.createInterface({ input: daemonBus.stdout }).once('line', resolve);
    daemonBus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  const daemon = spawn('/usr/bin/python3', [path.join(HERE, 'screensaver-daemon.py')], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const events = [];
  readline.createInterface({ input: daemon.stdout }).on('line', (line) => events.push(JSON.parse(line)));
  await waitFor('the screensaver service on the test bus', () => events.some((e) => e.event === 'ready'), 20000);
  return {
    address,
    events,
    stop() {
      for (const p of [daemon, daemonBus]) if (p.exitCode === null && p.signalCode === null) p.kill();
    },
  };
}

before(async () => {
  await requireFreeServicePort();
  work = mkdtempSync(path.join(os.tmpdir(), 'selvaro-stage-'));
  bus = await screensaverBus(work);
  service = await startService({ env: { PORT: String(SERVICE_PORT) } });
  admin = await registerUser(service.base, { name: 'Stage Admin' });
  const first = await uploadSong(service.base, admin, { title: 'First On Stage', chords: progression(['G', 'C'], 4, 16), key: 'G' });
  const second = await uploadSong(service.base, admin, { title: 'Second On Stage', chords: progression(['D', 'A'], 4, 16), key: 'D' });
  setId = (await admin.api.post('/api/setlists', { name: 'Window Set' })).data.id;
  await admin.api.patch(`/api/setlists/${setId}`, { entries: [{ songId: first.id }, { songId: second.id, transpose: 2 }] });
  tree = makeTree();
  shell = startShell(tree.exe, { DBUS_SESSION_BUS_ADDRESS: bus.address, GSETTINGS_BACKEND: 'memory' });
  await shell.report('first paint of the start page', (r) => r.event === 'paint' && r.href === START);
  win = await findWindow();
  const status = await probe(`fetch('${service.base}/api/auth/login', { method: 'POST', credentials: 'include', headers: { 'Content-Type': 'application/json', 'X-Requested-With': 'XMLHttpRequest' }, body: ${JSON.stringify(JSON.stringify({ email: admin.email, password: admin.password }))} }).then((r) => r.status)`);
  assert.equal(status, 200);
  const from = shell.reports.length;
  shell.send('reload');
  await shell.report('the page reloaded', (r) => r.event === 'paint', from);
  await until(`() => typeof navigate === 'function' && document.getElementById('app')?.childElementCount > 0`, 'the interface');
});

after(async () => {
  await shell?.stop();
  tree?.cleanup();
  await service?.stop();
  bus?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('stage mode keeps the screen awake and a PageDown on the window turns the page', async () => {
  await probe(`(navigate('/set/${setId}/stage/0'), true)`);
  assert.equal(await until(`() => document.querySelector('[data-stage-title]')?.textContent`, 'stage mode'), 'First On Stage');
  // The web engine may ask for itself too while media plays; the shell asks in the app's name.
  const inhibit = await waitFor('the screensaver asked to wait', () => bus.events.find((e) => e.event === 'inhibit' && e.app === 'Selvaro'), 20000);
  assert.equal(inhibit.reason, 'Playing a set on stage');

  x('xdotool', 'windowactivate', '--sync', win);
  x('xdotool', 'key', 'Next');
  assert.equal(await until(`() => document.querySelector('[data-stage-title]')?.textContent === 'Second On Stage' && 'turned'`, 'the next song'), 'turned');
  assert.match(await probe(`document.querySelector('.stage-key').textContent`), /E maj/);
  // What the window shows reaches the screen two frames after the page changed.
  await probe(`new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))`);
  screenshot('stage-window.png');

  // Leaving the set lets the screen sleep again.
  await probe(`(navigate('/set/${setId}'), true)`);
  await waitFor('the screensaver released', () => bus.events.find((e) => e.event === 'uninhibit' && e.cookie === inhibit.cookie), 20000);
  assert.equal(bus.events.filter((e) => e.event === 'inhibit' && e.app === 'Selvaro').length, 1, 'one inhibition for the whole set');
});
