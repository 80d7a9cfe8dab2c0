// A real service on an ephemeral loopback port with a fresh data folder, and a tiny
// client that keeps its own session cookie like a browser tab would.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import pg from 'pg';
import { loadConfig } from '../config.js';
import { buildApp } from '../app.js';
import { startCluster } from './postgres-cluster.js';

export function tempDir(prefix = 'selvaro-test-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// The suites run on SQLite, or on PostgreSQL with SELVARO_TEST_ENGINE=postgres: then each
// data folder gets a database of its own in a throwaway cluster (the one SELVARO_TEST_PG_URL
// names, else one started for this process and stopped when it ends).
export const ENGINE = process.env.SELVARO_TEST_ENGINE === 'postgres' ? 'postgres' : 'sqlite';

let cluster = null;
export function testCluster() {
  if (!cluster) {
    const given = process.env.SELVARO_TEST_PG_URL;
    if (given) {
      cluster = { url: (db) => { const u = new URL(given); u.pathname = `/${db}`; return u.toString(); } };
    } else {
      cluster = startCluster();
      process.once('exit', () => cluster.stop());
    }
  }
  return cluster;
}

// A new, empty database in the test cluster; its address.
export async function newDatabase() {
  const c = testCluster();
  const name = `selvaro_${crypto.randomBytes(6).toString('hex')}`;
  const admin = new pg.Client({ connectionString: c.url('postgres') });
  await admin.connect();
  try {
    await admin.query(`CREATE DATABASE ${name}`);
  } finally {
    await admin.end();
  }
  return c.url(name);
}

// The settings that put a service on its data folder's database: none on SQLite; on
// PostgreSQL the folder's own database, made at its first use and found again after.
export async function databaseEnv(dataDir) {
  if (ENGINE !== 'postgres') return {};
  const file = path.join(dataDir, '.test-database');
  if (!fs.existsSync(file)) fs.writeFileSync(file, await newDatabase());
  return { SELVARO_DATABASE_URL: fs.readFileSync(file, 'utf8').trim() };
}

export async function startService({ dataDir = tempDir(), env = {}, config: overrides = {} } = {}) {
  const config = {
    ...loadConfig({ PORT: '0', HOST: '127.0.0.1', SELVARO_DATA: dataDir, SELVARO_DEMO: '0', ...(await databaseEnv(dataDir)), ...env }),
    ...overrides,
  };
  const app = await buildApp(config);
  await app.listen({ port: 0, host: '127.0.0.1' });
  const base = `http://127.0.0.1:${app.server.address().port}`;
  return {
    app,
    base,
    dataDir,
    config,
    client: () => makeClient(base),
    close: () => app.close(),
  };
}

export function makeClient(base) {
  const jar = new Map();
  async function call(method, url, { json, body, headers = {}, raw = false } = {}) {
    const h = { 'X-Requested-With': 'XMLHttpRequest', ...headers };
    if (jar.size) h.Cookie = [...jar].map(([k, v]) => `${k}=${v}`).join('; ');
    if (json !== undefined) {
      h['Content-Type'] = 'application/json';
      body = JSON.stringify(json);
    }
    const res = await fetch(base + url, { method, headers: h, body, redirect: 'manual' });
    for (const line of res.headers.getSetCookie()) {
      const [pair, ...attrs] = line.split(';');
      const [name, value] = pair.split('=');
      const expired = attrs.some((a) => /max-age=0|expires=Thu, 01 Jan 1970/i.test(a));
      if (expired || value === '') jar.delete(name.trim());
      else jar.set(name.trim(), value);
    }
    if (raw) return res;
    const type = res.headers.get('content-type') || '';
    const data = type.includes('json') ? await res.json() : await res.arrayBuffer();
    return { status: res.status, data, headers: res.headers };
  }
  return {
    jar,
    get: (url, o) => call('GET', url, o),
    post: (url, json, o) => call('POST', url, { json, ...o }),
    patch: (url, json, o) => call('PATCH', url, { json, ...o }),
    delete: (url, o) => call('DELETE', url, o),
    call,
  };
}

// The newest e-mail in the outbox, and the first link in it.
export function lastMail(dataDir) {
  const dir = path.join(dataDir, 'outbox');
  const files = fs.readdirSync(dir).filter((f) => f.endsWith('.eml')).sort();
  const text = fs.readFileSync(path.join(dir, files.at(-1)), 'utf8');
  const link = /^(https?:\/\/\S+)$/m.exec(text)?.[1];
  return { text, link, count: files.length };
}

export async function register(svc, email, { name = 'Tester', password = 'secret1' } = {}) {
  const c = svc.client();
  const res = await c.post('/api/auth/register', { email, password, name });
  if (res.status !== 200) throw new Error(`register ${email}: ${res.status} ${JSON.stringify(res.data)}`);
  c.user = res.data;
  return c;
}

// A short WAV file: 16-bit mono PCM of a few sine tones.
export function wavBytes({ seconds = 0.5, sampleRate = 8000, freq = 440 } = {}) {
  const n = Math.round(seconds * sampleRate);
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0, 'latin1');
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVEfmt ', 8, 'latin1');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(sampleRate, 24);
  buf.writeUInt32LE(sampleRate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36, 'latin1');
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * freq * i) / sampleRate)), 44 + i * 2);
  return buf;
}

export const sampleAnalysis = {
  bpm: 120,
  key: 'G',
  duration: 4,
  beats: [0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4],
  chords: ['G', 'G', 'Em', 'Em', 'C', 'C', 'D7', 'N.C.'],
};

export function songForm({ audio = wavBytes(), filename = 'song.wav', title = 'Amazing Grace', artist = 'Trad.', category = 'Hymns', analysis = sampleAnalysis } = {}) {
  const form = new FormData();
  if (audio) form.append('audio', new Blob([audio], { type: 'audio/wav' }), filename);
  if (title !== undefined) form.append('title', title);
  if (artist !== undefined) form.append('artist', artist);
  if (category !== undefined) form.append('category', category);
  if (analysis !== undefined) form.append('analysis', typeof analysis === 'string' ? analysis : JSON.stringify(analysis));
  return form;
}

export async function upload(client, opts) {
  return client.call('POST', '/api/songs', { body: songForm(opts) });
}

export function listDir(dir) {
  try {
    return fs.readdirSync(dir).sort();
  } catch {
    return [];
  }
}

// Polls until check() gives a truthy value, which it returns; fails after `ms`.
export async function until(what, check, { ms = 10_000, pauseMs = 0 } = {}) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => (pauseMs ? setTimeout(r, pauseMs) : setImmediate(r)));
  }
}

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// `node server/index.js` as the shell starts it, in its own process; resolves with the
// child and the address from its listening line.
export async function spawnService(env, { stdin = 'ignore' } = {}) {
  const database = env.SELVARO_DATA ? await databaseEnv(env.SELVARO_DATA) : {};
  const child = spawn(process.execPath, ['server/index.js'], {
    cwd: ROOT,
    env: { ...process.env, PORT: '0', HOST: '127.0.0.1', SELVARO_DEMO: '0', ...database, ...env },
    stdio: [stdin, 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  try {
    const base = await until('the listening line', () => /^Selvaro song service listening on (http:\/\/127\.0\.0\.1:\d+)$/m.exec(out)?.[1], { ms: 30_000, pauseMs: 20 });
    return { child, base };
  } catch (err) {
    child.kill('SIGKILL');
    throw err;
  }
}
