// The song service on each engine, measured with wrk for a bounded time: the catalogue list
// as a 304 (what every member's minute-by-minute refresh costs) and a write path (plays, each
// a counted write by a different member and song) on SQLite with one instance, and on
// PostgreSQL with one and with two instances sharing the database (one wrk per instance, run
// together; their rates add up, and the slower instance's latencies are shown). After each
// write run, the plays the database holds are compared with the plays the service
// acknowledged: no run may lose one.
//
// PostgreSQL runs in a throwaway cluster with fsync on and synchronous_commit off, the
// guarantee SQLite's WAL mode with synchronous=NORMAL gives: nothing is lost when the
// service dies, the last moment may be when the machine does.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import pg from 'pg';
import { openDatabase } from '../../server/db/index.js';
import { connectPostgres } from '../../server/db/postgres.js';
import * as songData from '../../server/data/songs.js';
import * as sessionData from '../../server/data/sessions.js';
import { hashToken, newId } from '../../server/lib/secrets.js';
import { startCluster } from '../../server/test/postgres-cluster.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const SONGS = Number(process.env.BENCH_SONGS || 1000);
const MEMBERS = Number(process.env.BENCH_MEMBERS || 400);
const DURATION = Number(process.env.BENCH_SECONDS || 5);
const CONNECTIONS = 10;

const tmp = (prefix) => fs.mkdtempSync(path.join(os.tmpdir(), prefix));

// The same catalogue and members on either engine: songs with chords, members each with a
// session whose token the load scripts send.
async function populate(db) {
  const now = Date.now();
  const ids = [];
  for (let i = 0; i < SONGS; i++) {
    const chords = Array.from({ length: 64 }, (_, b) => ['G', 'D', 'Em', 'C'][Math.floor(b / 4) % 4]);
    const beats = chords.map((_, b) => Math.round(b * 500) / 1000);
    const row = await songData.create(db, { title: `Bench song ${i}`, artist: `Artist ${i % 50}`, createdAt: now - i * 1000 },
      { bpm: 120, key: 'G', duration: 32, beats, chords }, { announce: false });
    ids.push(row.id);
  }
  const tokens = [];
  for (let i = 0; i < MEMBERS; i++) {
    const id = newId();
    const token = `bench-member-token-${i}-${newId()}`;
    await db.run("INSERT INTO users (id, email, name, role, verified, created_at) VALUES (?, ?, ?, 'member', 1, ?)", [id, `m${i}@bench.example`, `M${i}`, now]);
    await sessionData.open(db, { tokenHash: hashToken(token), userId: id, now, expiresAt: now + 86_400_000, keep: 20 });
    tokens.push(token);
  }
  return { ids, tokens };
}

function startService(env) {
  const child = spawn(process.execPath, ['server/index.js'], {
    cwd: ROOT,
    env: { ...process.env, PORT: '0', HOST: '127.0.0.1', SELVARO_DEMO: '0', SELVARO_LOG: 'error', ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.once('exit', (code) => reject(new Error(`service exited (${code})`)));
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)\n/.exec(out);
      if (m) resolve({ child, base: m[1] });
    });
  });
}

async function stop({ child }) {
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await gone;
}

const TIME_UNITS = { us: 0.001, ms: 1, s: 1000 };
const ms = (text) => {
  const m = /([\d.]+)(us|ms|s)/.exec(text ?? '');
  return m ? Number(m[1]) * TIME_UNITS[m[2]] : NaN;
};

let scriptCount = 0;
function wrk(url, { lua, connections }) {
  const args = ['-t1', `-c${connections}`, `-d${DURATION}s`, '--latency'];
  const script = path.join(os.tmpdir(), `selvaro-hosted-${process.pid}-${++scriptCount}.lua`);
  fs.writeFileSync(script, lua);
  args.push('-s', script, url);
  return new Promise((resolve, reject) => {
    execFile('wrk', args, { maxBuffer: 16 * 1024 * 1024 }, (err, out) => {
      fs.rmSync(script, { force: true });
      if (err) return reject(err);
      const num = (re) => Number(re.exec(out)?.[1] ?? 0);
      if (!/50%\s+[\d.]+(us|ms|s)\b/.test(out)) console.error(`wrk gave no median:\n${out}`);
      resolve({
        rps: num(/Requests\/sec:\s+([\d.]+)/),
        p50: ms(/50%\s+(\S+)/.exec(out)?.[1]),
        p99: ms(/99%\s+(\S+)/.exec(out)?.[1]),
        bad: num(/Non-2xx or 3xx responses:\s+(\d+)/) + num(/Socket errors:.*?(\d+)/),
        counted: num(/^counted (\d+)$/m),
      });
    });
  });
}

const notModifiedLua = (etag) => `wrk.headers["If-None-Match"] = ${JSON.stringify(etag)}\n`;

// Each request a play by the next member of the next song; `offset` keeps two runs (and two
// wrk processes) on pairs of their own, so every play is one the service counts.
function playsLua(ids, tokens, offset) {
  return `
local songs = {${ids.map((id) => JSON.stringify(id)).join(',')}}
local tokens = {${tokens.map((t) => JSON.stringify(t)).join(',')}}
local i = ${offset}
counted = 0
request = function()
  i = i + 1
  local m = (i % #tokens) + 1
  local s = (math.floor(i / #tokens) % #songs) + 1
  return wrk.format("POST", "/api/songs/" .. songs[s] .. "/play",
    { ["Cookie"] = "selvaro_session=" .. tokens[m], ["X-Requested-With"] = "XMLHttpRequest" }, "")
end
response = function(status, headers, body)
  if status == 200 and body:find('"counted":true', 1, true) then counted = counted + 1 end
end
local threads = {}
setup = function(thread) table.insert(threads, thread) end
done = function()
  local n = 0
  for _, t in ipairs(threads) do n = n + t:get("counted") end
  io.write("counted " .. n .. "\\n")
end
`;
}

// Runs one load per instance at the same time; rates add up, latencies of the slower one.
async function together(bases, lua) {
  const per = Math.max(1, Math.round(CONNECTIONS / bases.length));
  const runs = await Promise.all(bases.map((base, k) => wrk(base.url, { lua: lua(k), connections: per })));
  return {
    rps: runs.reduce((a, r) => a + r.rps, 0),
    p50: Math.max(...runs.map((r) => r.p50)),
    p99: Math.max(...runs.map((r) => r.p99)),
    bad: runs.reduce((a, r) => a + r.bad, 0),
    counted: runs.reduce((a, r) => a + r.counted, 0),
  };
}

async function measure(name, services, db, ids, tokens, offset) {
  const list = await fetch(`${services[0].base}/api/songs`);
  const etag = list.headers.get('etag');
  await list.arrayBuffer();
  const cached = await together(services.map((s) => ({ url: `${s.base}/api/songs` })), () => notModifiedLua(etag));
  const before = Number(await db.value('SELECT COALESCE(SUM(plays), 0) FROM songs'));
  // Each wrk starts 150 songs further on: a run of a few thousand plays per member set never
  // reaches another's pairs, so no play is a repeat the service declines to count.
  const plays = await together(services.map((s) => ({ url: s.base })), (k) => playsLua(ids, tokens, (offset + k) * MEMBERS * 150));
  const stored = Number(await db.value('SELECT COALESCE(SUM(plays), 0) FROM songs')) - before;
  // wrk stops at its deadline without reading the answers still on their way: those plays
  // are stored but never acknowledged. Fewer stored than acknowledged would be a loss.
  const lost = Math.max(0, plays.counted - stored);
  const writes = `${plays.counted} acknowledged, ${stored} stored (${stored - plays.counted + lost} in flight at the deadline), ${lost} lost`;
  return [
    { name, path: '304 list', ...cached, writes: '' },
    { name, path: 'plays (write)', ...plays, writes, lost: lost > 0 },
  ];
}

const rows = [];
// SQLite, one instance.
{
  const dataDir = tmp('selvaro-bench-hosted-');
  const db = openDatabase(path.join(dataDir, 'selvaro.db'));
  const { ids, tokens } = await populate(db);
  await db.close();
  const svc = await startService({ SELVARO_DATA: dataDir });
  const reader = openDatabase(path.join(dataDir, 'selvaro.db'));
  try {
    rows.push(...(await measure('SQLite, 1 instance', [svc], reader, ids, tokens, 0)));
  } finally {
    await reader.close();
    await stop(svc);
  }
}
// PostgreSQL, one then two instances on one database.
const cluster = startCluster({ durable: true });
try {
  const admin = new pg.Client({ connectionString: cluster.url('postgres') });
  await admin.connect();
  await admin.query('ALTER SYSTEM SET synchronous_commit = off');
  await admin.query('SELECT pg_reload_conf()');
  await admin.query('CREATE DATABASE bench');
  await admin.end();
  const url = cluster.url('bench');
  const db = await connectPostgres(url, { poolSize: 4 });
  const { ids, tokens } = await populate(db);
  const shared = tmp('selvaro-bench-shared-');
  const env = (k) => ({ SELVARO_DATA: tmp(`selvaro-bench-pg${k}-`), SELVARO_DATABASE_URL: url, SELVARO_AUDIO_DIR: shared });
  try {
    const one = await startService(env(0));
    try {
      rows.push(...(await measure('PostgreSQL, 1 instance', [one], db, ids, tokens, 2)));
    } finally {
      await stop(one);
    }
    const two = [await startService(env(1)), await startService(env(2))];
    try {
      rows.push(...(await measure('PostgreSQL, 2 instances', two, db, ids, tokens, 4)));
    } finally {
      await Promise.all(two.map(stop));
    }
  } finally {
    await db.close();
  }
} finally {
  cluster.stop();
}

const fmt = (n, d = 0) => (Number.isFinite(n) ? n.toFixed(d) : '–');
console.log(`song service on each engine: ${SONGS} songs, ${MEMBERS} members, wrk ${DURATION} s per row, ${CONNECTIONS} connections in all, ${os.cpus().length} cores shared with wrk and the database`);
console.log('| engine | path | req/s | p50 ms | p99 ms | errors | writes |');
console.log('|---|---|---:|---:|---:|---:|---|');
for (const r of rows) console.log(`| ${r.name} | ${r.path} | ${fmt(r.rps)} | ${fmt(r.p50, 2)} | ${fmt(r.p99, 2)} | ${r.bad} | ${r.writes} |`);
const rate = (name, p) => rows.find((r) => r.name === name && r.path === p)?.rps ?? NaN;
const scale = rate('PostgreSQL, 2 instances', 'plays (write)') / rate('PostgreSQL, 1 instance', 'plays (write)');
console.log(`two instances / one on PostgreSQL, write path: ${fmt(scale, 2)}× (target ≥ 1.6×)`);
for (const r of rows.filter((x) => x.path === '304 list')) {
  console.log(`304 path, ${r.name}: ${fmt(r.rps)} req/s, p99 ${fmt(r.p99, 2)} ms (target ≥ 5,000 req/s, p99 < 20 ms)`);
}
if (rows.some((r) => r.lost)) {
  console.error('a run lost acknowledged writes');
  process.exitCode = 1;
}
