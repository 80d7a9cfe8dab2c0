// The song service under load on a 5,000-song catalogue: the list in full and as a
// 304, sign-ins, bytes on the wire and start-up time. Load comes from wrk (C, so the
// client is not what is measured); a bare node:http server answering 304 runs beside
// the service as the floor of what this machine can do.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { execFile } from 'node:child_process';
import { populate } from './populate.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const SONGS = Number(process.env.BENCH_SONGS || 5000);
const DURATION = Number(process.env.BENCH_SECONDS || 5);
const CONNECTIONS = 10;

// The sign-in limits are lifted unless `limits` is set, so the sign-in row measures the
// password hash and not the limiter.
function startService(dataDir, script = 'server/index.js', { limits = false } = {}) {
  const t0 = process.hrtime.bigint();
  const child = spawn(process.execPath, [script], {
    cwd: ROOT,
    env: { ...process.env, PORT: '0', HOST: '127.0.0.1', SELVARO_DATA: dataDir, SELVARO_DEMO: '0', SELVARO_LOG: 'error', ...(limits ? {} : { SELVARO_RATE_LIMIT: '100000000' }) },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('exit', (code) => reject(new Error(`service exited (${code})`)));
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)\n/.exec(out);
      if (m) resolve({ child, base: m[1], readyMs: Number(process.hrtime.bigint() - t0) / 1e6 });
    });
  });
}

async function stop(child) {
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await gone;
}

const TIME_UNITS = { us: 0.001, ms: 1, s: 1000 };
const ms = (text) => {
  const m = /([\d.]+)(us|ms|s)/.exec(text);
  return m ? Number(m[1]) * TIME_UNITS[m[2]] : NaN;
};

let scripts = 0;
// wrk for `seconds` with the given headers; a POST body (or a whole request function, `lua`)
// goes through a small Lua script.
function load({ url, method = 'GET', headers = {}, body, lua, connections = CONNECTIONS }) {
  const args = ['-t2', `-c${connections}`, `-d${DURATION}s`, '--latency'];
  for (const [k, v] of Object.entries(headers)) args.push('-H', `${k}: ${v}`);
  let script = null;
  if (method !== 'GET' || lua) {
    script = path.join(os.tmpdir(), `selvaro-wrk-${process.pid}-${++scripts}.lua`);
    fs.writeFileSync(script, lua ?? `wrk.method = ${JSON.stringify(method)}\nwrk.body = ${JSON.stringify(body)}\n`);
    args.push('-s', script);
  }
  args.push(url);
  return new Promise((resolve, reject) => {
    execFile('wrk', args, (err, out) => {
      if (script) fs.rmSync(script, { force: true });
      if (err) return reject(err);
      const num = (re) => Number(re.exec(out)?.[1] ?? 0);
      resolve({
        rps: num(/Requests\/sec:\s+([\d.]+)/),
        total: num(/(\d+) requests in/),
        p50: ms(/50%\s+(\S+)/.exec(out)?.[1] ?? ''),
        p99: ms(/99%\s+(\S+)/.exec(out)?.[1] ?? ''),
        bad: num(/Non-2xx or 3xx responses:\s+(\d+)/) + num(/Socket errors:.*?(\d+)/),
      });
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

async function main() {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'selvaro-bench-'));
  try {
    await populate(dataDir, { songs: SONGS });
    const dbMb = fs.statSync(path.join(dataDir, 'selvaro.db')).size / 1048576;

    // Start-up: until the listening line, then until the first full list is served.
    const starts = [];
    const bareStarts = [];
    for (let i = 0; i < 3; i++) {
      const bare = await startService(dataDir, 'bench/service/bare-start.js');
      bareStarts.push(bare.readyMs);
      await stop(bare.child);
      const svc = await startService(dataDir);
      const t0 = performance.now();
      const res = await fetch(`${svc.base}/api/songs`, { headers: { 'Accept-Encoding': 'br' } });
      await res.arrayBuffer();
      starts.push({ ready: svc.readyMs, firstList: performance.now() - t0 });
      await stop(svc.child);
    }

    const svc = await startService(dataDir);
    const base = svc.base;
    const plain = await fetch(`${base}/api/songs`, { headers: { 'Accept-Encoding': 'identity' } });
    const etag = plain.headers.get('etag');
    const json = Buffer.from(await plain.arrayBuffer());
    const sizeOf = async (enc) => {
      const raw = await new Promise((resolve, reject) => {
        http.get(`${base}/api/songs`, { headers: { 'Accept-Encoding': enc } }, (r) => {
          const parts = [];
          r.on('data', (d) => parts.push(d));
          r.on('end', () => resolve({ bytes: Buffer.concat(parts), enc: r.headers['content-encoding'] }));
        }).on('error', reject);
      });
      const back = raw.enc === 'br' ? zlib.brotliDecompressSync(raw.bytes) : raw.enc === 'gzip' ? zlib.gunzipSync(raw.bytes) : raw.bytes;
      if (!back.equals(json)) throw new Error(`${enc} body differs from the plain one`);
      return raw.bytes.length;
    };
    const sizes = { identity: json.length, gzip: await sizeOf('gzip'), br: await sizeOf('br') };

    const full = await load({ url: `${base}/api/songs`, headers: { 'Accept-Encoding': 'br' } });
    const notModified = await load({ url: `${base}/api/songs`, headers: { 'If-None-Match': etag, 'Accept-Encoding': 'br' } });
    const login = await load({
      url: `${base}/api/auth/login`,
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Requested-With': 'XMLHttpRequest' },
      body: JSON.stringify({ email: 'bench@example.org', password: 'bench-pass' }),
    });

    // A member posting plays beside the cached list: plays stay out of the list's version,
    // so the list keeps answering 304 to the tag it had (each 200 would be a full list).
    const signIn = await fetch(`${base}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Requested-With': 'XMLHttpRequest' },
      body: JSON.stringify({ email: 'bench@example.org', password: 'bench-pass' }),
    });
    const cookie = signIn.headers.getSetCookie().map((c) => c.split(';')[0]).join('; ');
    const someSong = JSON.parse(json.toString()).songs?.[0]?.id ?? JSON.parse(json.toString())[0]?.id;
    const [withPlays, plays] = await Promise.all([
      load({ url: `${base}/api/songs`, headers: { 'If-None-Match': etag, 'Accept-Encoding': 'br' }, connections: 8 }),
      load({ url: `${base}/api/songs/${someSong}/play`, method: 'POST', body: '', headers: { Cookie: cookie, 'X-Requested-With': 'XMLHttpRequest' }, connections: 2 }),
    ]);
    const after = await fetch(`${base}/api/songs`, { headers: { 'If-None-Match': etag } });
    await stop(svc.child);

    // Sign-in guesses sprayed over many addresses from one client, with the shipped limits:
    // the limiter answers them (429) and the list keeps its pace.
    const limited = await startService(dataDir, 'server/index.js', { limits: true });
    const spray = `counter = 0
request = function()
  counter = counter + 1
  local body = '{"email":"guess' .. counter .. '@example.org","password":"wrong-guess"}'
  return wrk.format("POST", "/api/auth/login", {["Content-Type"] = "application/json", ["X-Requested-With"] = "XMLHttpRequest"}, body)
end
`;
    const guess = (n) => fetch(`${limited.base}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Requested-With': 'XMLHttpRequest' },
      body: JSON.stringify({ email: `first${n}@example.org`, password: 'wrong-guess' }),
    });
    // Until the limiter steps in, every guess costs a password hash.
    let hashed = 0;
    while (hashed < 500 && (await guess(hashed)).status === 401) hashed++;
    const [withSpray, sprayed] = await Promise.all([
      load({ url: `${limited.base}/api/songs`, headers: { 'If-None-Match': etag, 'Accept-Encoding': 'br' }, connections: 8 }),
      load({ url: `${limited.base}/api/auth/login`, lua: spray, connections: 2 }),
    ]);
    const lastGuess = await guess('last');
    await stop(limited.child);

    // The floor: a bare server that only answers 304.
    const bare = http.createServer((req, res) => { res.statusCode = 304; res.setHeader('ETag', etag); res.end(); });
    await new Promise((r) => bare.listen(0, '127.0.0.1', r));
    const floor = await load({ url: `http://127.0.0.1:${bare.address().port}/api/songs`, headers: { 'If-None-Match': etag } });
    bare.close();

    const row = (name, r) => `${name.padEnd(34)} ${r.rps.toFixed(0).padStart(9)} ${r.p50.toFixed(2).padStart(8)} ${r.p99.toFixed(2).padStart(8)} ${String(r.bad).padStart(7)} ${String(r.total).padStart(9)}`;
    console.log(`song service: ${SONGS} songs x ~480 beats, database ${dbMb.toFixed(1)} MB; ${CONNECTIONS} connections, ${DURATION} s each; ${os.cpus().length} cores shared`);
    console.log(`${'load'.padEnd(34)} ${'req/s'.padStart(9)} ${'p50 ms'.padStart(8)} ${'p99 ms'.padStart(8)} ${'errors'.padStart(7)} ${'requests'.padStart(9)}`);
    console.log(row('GET /api/songs full (br)', full));
    console.log(row('GET /api/songs 304 (If-None-Match)', notModified));
    console.log(row('bare node:http 304 (floor)', floor));
    console.log(row('POST /api/auth/login (scrypt)', login));
    console.log(row('GET /api/songs 304 beside plays', withPlays));
    console.log(row('  POST /api/songs/{id}/play (member)', plays));
    console.log(row('GET /api/songs 304 beside a spray', withSpray));
    console.log(row('  POST /api/auth/login, new address each', sprayed));
    console.log(`304 path at ${((notModified.rps / floor.rps) * 100).toFixed(0)} % of the bare floor`);
    console.log(`after the plays the list still answers ${after.status} to its first tag (200 would mean plays change the list's version); one client's guesses over many addresses: ${hashed} answered 401 before the limit, then ${lastGuess.status} (the spray rows run after that point)`);
    console.log('');
    console.log(`list on the wire: ${(sizes.identity / 1048576).toFixed(2)} MB plain, ${(sizes.gzip / 1048576).toFixed(2)} MB gzip, ${(sizes.br / 1048576).toFixed(2)} MB br (target under 2 MB compressed)`);
    console.log(`start-up to listening: median ${median(starts.map((s) => s.ready)).toFixed(0)} ms (an empty Fastify app: ${median(bareStarts).toFixed(0)} ms); first full list after that: median ${median(starts.map((s) => s.firstList)).toFixed(0)} ms (of ${starts.length} starts)`);
    const pass = notModified.rps >= 5000 && notModified.p99 < 20 && sizes.br < 2 * 1048576;
    console.log(`targets (304 >= 5000 req/s, p99 < 20 ms, compressed list < 2 MB): ${pass ? 'met' : 'NOT met'}`);
  } finally {
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
