// Helpers for driving the real shell window: a throw-away install tree, the shell process with
// its report lines, X11 observation through xprop/xwininfo/xdotool, and deadline-bound waits.
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, mkdirSync, rmSync, writeFileSync, chmodSync, existsSync, readFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const SERVICE_PORT = 3000;
const BIN = process.env.SELVARO_BIN;
export const SHOTS = process.env.SELVARO_SHOTS || os.tmpdir();

// Polls `check` until it returns something truthy; fails with `what` after the deadline (generous:
// a WebKit start on a busy two-core machine can take tens of seconds).
export async function waitFor(what, check, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function portAnswers(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const s = net.connect({ port, host }, () => {
      s.destroy();
      resolve(true);
    });
    s.on('error', () => resolve(false));
  });
}

// The window tests own port 3000; anything else there would make them meaningless.
export async function requireFreeServicePort() {
  if (await portAnswers(SERVICE_PORT)) {
    throw new Error(`port ${SERVICE_PORT} is already in use by another program; the window tests need it free`);
  }
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// A folder that looks like an install: bin/selvaro (a copy: the shell searches above its real
// path) and, optionally, server/index.js.
export function makeTree(serviceScript) {
  const root = mkdtempSync(path.join(os.tmpdir(), 'selvaro-desktop-'));
  mkdirSync(path.join(root, 'bin'));
  copyFileSync(BIN, path.join(root, 'bin', 'selvaro'));
  chmodSync(path.join(root, 'bin', 'selvaro'), 0o755);
  if (serviceScript) {
    mkdirSync(path.join(root, 'server'));
    writeFileSync(path.join(root, 'server', 'index.js'), serviceScript);
  }
  return { root, exe: path.join(root, 'bin', 'selvaro'), cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

// A stand-in song service: answers every request with a small HTML page and records its pid.
export function fakeServiceScript() {
  return `
const http = require('node:http');
require('node:fs').writeFileSync(require('node:path').join(__dirname, 'service.pid'), String(process.pid));
http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html' });
  res.end('<!doctype html><title>service</title>');
}).listen(${SERVICE_PORT}, '127.0.0.1');
`;
}

// Runs the shell; collects the page's report lines (JSON) and standard error.
export function startShell(exe, extraEnv = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'selvaro-home-'));
  const child = spawn(exe, [], {
    env: {
      ...process.env,
      SELVARO_TEST_REPORT: '1',
      // No session bus or accessibility bus here: fail fast instead of auto-launching daemons.
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/selvaro-test-bus',
      NO_AT_BRIDGE: '1',
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      ...extraEnv,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const reports = [];
  let stderr = '';
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    try {
      reports.push(JSON.parse(line));
    } catch {
      reports.push({ raw: line });
    }
  });
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    reports,
    exited,
    stderr: () => stderr,
    send: (line) => child.stdin.write(line + '\n'),
    // Waits for a report matching `pred` that arrived after index `from`.
    report: (what, pred, from = 0) => waitFor(what, () => reports.slice(from).find(pred)),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
      // WebKit's helper processes may still be writing their caches for a moment.
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 10 });
      } catch {}
    },
  };
}

export function x(cmd, ...args) {
  return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// The shell's visible top-level window (GTK also keeps an unmapped leader window).
export async function findWindow() {
  return waitFor('the Selvaro window', () => {
    let ids = [];
    try {
      ids = x('xdotool', 'search', '--onlyvisible', '--classname', 'com.selvaro.app').trim().split('\n').filter(Boolean);
    } catch {
      return null;
    }
    return ids.find((id) => geometry(id).width > 100) || null;
  });
}

export function geometry(id) {
  const info = x('xwininfo', '-id', id);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

export function prop(id, name) {
  try {
    return x('xprop', '-id', id, name);
  } catch {
    return '';
  }
}

export function isMaximized(id) {
  const s = prop(id, '_NET_WM_STATE');
  return s.includes('_NET_WM_STATE_MAXIMIZED_VERT') && s.includes('_NET_WM_STATE_MAXIMIZED_HORZ');
}

export function screenSize() {
  const info = x('xwininfo', '-root');
  return { width: Number(/Width:\s+(\d+)/.exec(info)[1]), height: Number(/Height:\s+(\d+)/.exec(info)[1]) };
}

// Saves a screenshot of the whole screen; returns its path and how many distinct colours it
// holds (one or two for a blank or unpainted screen).
export function screenshot(name) {
  const file = path.join(SHOTS, name);
  x('import', '-window', 'root', file);
  const colours = Number(x('convert', file, '-format', '%k', 'info:'));
  return { file, colours };
}

export function readPid(file) {
  return existsSync(file) ? Number(readFileSync(file, 'utf8')) : null;
}

export const hasSoundServer = () => spawnSync('which', ['pulseaudio']).status === 0;

// A sound server of the test's own, whose only output is a silent null sink; the shell reaches
// it through `env`.
export async function soundServer() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'selvaro-pulse-'));
  const socket = path.join(dir, 'native');
  const child = spawn(
    'pulseaudio',
    ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm',
      '-L', 'module-null-sink sink_name=selvaro_test',
      '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`],
    { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: dir }, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  await waitFor(`the sound server (${log})`, () => existsSync(socket) || child.exitCode !== null, 20000);
  if (child.exitCode !== null) throw new Error(`the sound server did not start: ${log}`);
  return {
    env: { PULSE_SERVER: `unix:${socket}` },
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
