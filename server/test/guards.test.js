// What the service answers to callers that push its limits: large and malformed bodies,
// guessing, floods of sign-ins and plays, odd byte ranges, disguised uploads.
import { test, describe, before, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startService, register, upload, wavBytes, sampleAnalysis, listDir, until } from './helpers.js';
import { MAX_SESSIONS_PER_USER } from '../plugins/sessions.js';

describe('requests the service refuses clearly', () => {
  let svc, admin, song;
  before(async () => {
    svc = await startService();
    admin = await register(svc, 'admin@example.org');
    song = (await upload(admin)).data;
  });
  after(() => svc.close());

  test('bodies: 64 KB for JSON calls, 4 MB for analysis and chord edits, the limit named', async () => {
    const long = (n) => ({ ...sampleAnalysis, beats: Array.from({ length: n }, (_, i) => i * 0.5), chords: Array(n).fill('C') });
    const cases = [
      ['forgot with 100 KB', 'POST', '/api/auth/forgot', { email: 'x'.repeat(100_000) }, 413, /64 KB/],
      ['sign-in with 70 KB', 'POST', '/api/auth/login', { email: 'a@b.c', password: 'p'.repeat(70_000) }, 413, /64 KB/],
      ['playlist name of 1 MB', 'POST', '/api/setlists', { name: 'n'.repeat(1 << 20) }, 413, /64 KB/],
      ['analysis of 40,000 beats (~600 KB)', 'PATCH', `/api/songs/${song.id}`, { analysis: long(40_000) }, 200, null],
      ['a 5 MB chord edit', 'PATCH', `/api/songs/${song.id}`, { edit: { from: 0, to: 0, label: 'C' }, album: ' '.repeat(5 << 20) }, 413, /4 MB/],
      ['blank title', 'PATCH', `/api/songs/${song.id}`, { title: '   ' }, 400, /title cannot be empty/],
      ['blank artist', 'PATCH', `/api/songs/${song.id}`, { artist: '' }, 400, /artist cannot be empty/],
    ];
    for (const [what, method, url, json, status, message] of cases) {
      const res = await admin.call(method, url, { json });
      assert.equal(res.status, status, `${what}: ${JSON.stringify(res.data).slice(0, 200)}`);
      if (message) assert.match(res.data.error, message, what);
    }
    const after = (await admin.get(`/api/songs/${song.id}`)).data;
    assert.deepEqual([after.title, after.artist], ['Amazing Grace', 'Trad.']);
  });

  test('uploads: no boundary, two files, disguised HTML', async () => {
    const form = (files) => {
      const f = new FormData();
      for (const [field, bytes] of files) f.append(field, new Blob([bytes]), 'x.wav');
      f.append('title', 'Twice');
      return f;
    };
    const id3Html = Buffer.concat([Buffer.from('ID3\x04\x00\x00\x00\x00\x00\x10', 'latin1'), Buffer.alloc(16), Buffer.from('<html><script>alert(1)</script></html>'.repeat(20))]);
    const cases = [
      ['multipart without a boundary', { body: '--x\r\n', headers: { 'Content-Type': 'multipart/form-data' } }, 400, /boundary/],
      ['two files', { body: form([['audio', wavBytes()], ['audio', wavBytes()]]) }, 400, /exactly one file/],
      ['a second file in another field', { body: form([['audio', wavBytes()], ['cover', wavBytes()]]) }, 400, /exactly one file/],
      ['an ID3 tag followed by HTML', { body: form([['audio', id3Html]]) }, 415, /not a recognised audio format/],
    ];
    for (const [what, opts, status, message] of cases) {
      const res = await admin.call('POST', '/api/songs', opts);
      assert.equal(res.status, status, `${what}: ${JSON.stringify(res.data)}`);
      assert.match(res.data.error, message, what);
    }
    assert.deepEqual(listDir(path.join(svc.dataDir, 'audio')), [`${song.id}.wav`], 'nothing else was stored');
  });

  test('byte ranges of a recording, and nosniff on recordings and pages', async () => {
    const size = wavBytes().length;
    const cases = [
      ['first bytes', 'bytes=0-9', 206, `bytes 0-9/${size}`, 10],
      ['open end', `bytes=${size - 4}-`, 206, `bytes ${size - 4}-${size - 1}/${size}`, 4],
      ['end past the file', `bytes=${size - 2}-${size + 100}`, 206, `bytes ${size - 2}-${size - 1}/${size}`, 2],
      ['last N', 'bytes=-4', 206, `bytes ${size - 4}-${size - 1}/${size}`, 4],
      ['last N beyond the file', `bytes=-${size + 1000}`, 206, `bytes 0-${size - 1}/${size}`, size],
      ['start past the end', `bytes=${size}-`, 416, `bytes */${size}`, null],
      ['last 0', 'bytes=-0', 416, `bytes */${size}`, null],
      ['reversed', 'bytes=9-3', 416, `bytes */${size}`, null],
      ['malformed', 'bytes=abc', 416, `bytes */${size}`, null],
      ['other unit', 'pages=1-2', 416, `bytes */${size}`, null],
      ['several ranges: the whole file', 'bytes=0-1,4-5', 200, null, size],
      ['no range', undefined, 200, null, size],
    ];
    for (const [what, range, status, contentRange, length] of cases) {
      const res = await admin.call('GET', song.audioUrl, { headers: range ? { Range: range } : {}, raw: true });
      const body = Buffer.from(await res.arrayBuffer());
      assert.equal(res.status, status, what);
      assert.equal(res.headers.get('content-range'), contentRange, what);
      if (length !== null) assert.equal(body.length, length, what);
      assert.equal(res.headers.get('x-content-type-options'), 'nosniff', what);
    }
    for (const url of ['/', '/api/songs', '/audio/nothing.wav']) {
      assert.equal((await admin.call('GET', url, { raw: true })).headers.get('x-content-type-options'), 'nosniff', url);
    }
  });
});

describe('names, titles and notes', () => {
  let svc, admin, song, list;
  before(async () => {
    svc = await startService();
    admin = await register(svc, 'names-admin@example.org');
    song = (await upload(admin)).data;
    list = (await admin.post('/api/setlists', { name: 'Sunday' })).data;
  });
  after(() => svc.close());

  test('refuse control characters and direction overrides; notes keep line breaks', async () => {
    const fields = [
      // what, how a text is sent, whether line breaks belong there
      ['sign-up name', (t) => svc.client().post('/api/auth/register', { email: `n${Math.random()}@example.org`, password: 'secret1', name: t })],
      ['profile name', (t) => admin.patch('/api/auth/me', { name: t })],
      ['playlist name', (t) => admin.post('/api/setlists', { name: t })],
      ['playlist rename', (t) => admin.patch(`/api/setlists/${list.id}`, { name: t })],
      ['set entry note', (t) => admin.patch(`/api/setlists/${list.id}`, { entries: [{ songId: song.id, note: t }] }), true],
      ['request title', (t) => admin.post('/api/requests', { title: t })],
      ['request note', (t) => admin.post('/api/requests', { title: 'Ok', note: t }), true],
      ['song title', (t) => admin.patch(`/api/songs/${song.id}`, { title: t })],
      ['song artist', (t) => admin.patch(`/api/songs/${song.id}`, { artist: t })],
      ['song album', (t) => admin.patch(`/api/songs/${song.id}`, { album: t })],
      ['section name', (t) => admin.patch(`/api/songs/${song.id}`, { sectionNames: { A: t } })],
      ['uploaded title', (t) => upload(admin, { title: t })],
      ['uploaded artist', (t) => upload(admin, { artist: t })],
      ['artist rename', (t) => admin.patch('/api/admin/artists', { from: 'Trad.', to: t })],
    ];
    const texts = [
      ['a right-to-left override', 'Grace\u202eecarg', false],
      ['an isolate', '\u2066Grace\u2069', false],
      ['a bell', 'Grace\u0007', false],
      ['a C1 control', 'Grace\u0085', false],
      ['a line separator', 'Grace\u2028Two', false],
      ['a line break', 'Grace\nTwo', 'notes'],
      ['a tab', 'Grace\tTwo', 'notes'],
    ];
    const wrong = [];
    for (const [field, send, multiline] of fields) {
      for (const [what, text, allowed] of texts) {
        const res = await send(text);
        const accepted = res.status >= 200 && res.status < 300;
        const expected = allowed === 'notes' ? Boolean(multiline) : allowed;
        if (accepted !== expected) wrong.push(`${field} with ${what}: ${res.status}`);
        if (!accepted && !/must not contain control characters or text-direction overrides/.test(res.data.error)) {
          wrong.push(`${field} with ${what}: unclear "${res.data.error}"`);
        }
      }
    }
    assert.deepEqual(wrong, []);
    const kept = (await admin.get(`/api/songs/${song.id}`)).data;
    assert.deepEqual([kept.title, kept.artist], ['Amazing Grace', 'Trad.']);
  });
});

describe('browser headers', () => {
  let svc, admin, member, song;
  before(async () => {
    svc = await startService();
    admin = await register(svc, 'headers-admin@example.org');
    member = await register(svc, 'headers-member@example.org');
    song = (await upload(admin)).data;
  });
  after(() => svc.close());

  test('every answer carries the policy; answers about people are never cached', async () => {
    const mail = (await admin.get('/api/admin/outbox')).data[0];
    const anonymous = svc.client();
    const cases = [
      // who asks, path, the cache policy the answer must carry
      [anonymous, '/', 'no-cache'],
      [anonymous, '/admin/users', 'no-cache'],
      [anonymous, '/api/auth/me', 'no-store'],
      [member, '/api/auth/me', 'no-store'],
      [member, '/api/setlists', 'no-store'],
      [member, '/api/notifications', 'no-store'],
      [admin, '/api/admin/users', 'no-store'],
      [admin, '/api/admin/outbox', 'no-store'],
      [admin, `/api/admin/outbox/${mail}`, 'no-store'],
      [member, '/api/admin/users', 'no-store'],
      // The catalogue is revalidated by its tag; a recording never changes under its name.
      [member, '/api/songs', 'no-cache'],
      [member, song.audioUrl, 'public, max-age=31536000, immutable'],
    ];
    for (const [who, url, cache] of cases) {
      const res = await who.call('GET', url, { raw: true });
      const policy = Object.fromEntries(
        (res.headers.get('content-security-policy') ?? '').split(';').map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v]),
      );
      assert.deepEqual(policy['frame-ancestors'], ["'none'"], url);
      assert.deepEqual(policy['script-src']?.filter((v) => /^'unsafe-(inline|eval)'$/.test(v)), [], `${url}: no inline or evaluated scripts`);
      assert.deepEqual(policy['connect-src'], ["'self'"], url);
      assert.equal(res.headers.get('referrer-policy'), 'strict-origin-when-cross-origin', url);
      assert.equal(res.headers.get('x-frame-options'), 'DENY', url);
      assert.equal(res.headers.get('cache-control'), cache, url);
    }
  });
});

// Every service call the routes define, as "METHOD /path", read from the router's own table.
function serviceCalls(app) {
  const calls = [];
  const prefixes = [];
  for (const line of app.printRoutes({ commonPrefix: false }).split('\n')) {
    const m = /^([│ ]*)[├└]── (\S+)(?: \(([^)]*)\))?$/.exec(line);
    if (!m) continue;
    const depth = m[1].length / 4;
    const path = (depth ? prefixes[depth - 1] : '') + m[2];
    prefixes[depth] = path;
    if (!path.startsWith('/api/') || !m[3]) continue;
    for (const method of m[3].split(', ')) if (method !== 'HEAD') calls.push(`${method} ${path}`);
  }
  return calls;
}

describe('who may call what', () => {
  let svc, member;
  before(async () => {
    svc = await startService();
    await register(svc, 'first-admin@example.org');
    member = await register(svc, 'plain-member@example.org');
  });
  after(() => svc.close());

  // Open to visitors; every other call needs a session, and these need an administrator.
  const OPEN = new Set([
    'GET /api/auth/me', 'POST /api/auth/register', 'POST /api/auth/login', 'POST /api/auth/logout', 'GET /api/auth/verify',
    'POST /api/auth/forgot', 'POST /api/auth/reset', 'GET /api/auth/oauth/:provider', 'GET /api/auth/oauth/:provider/callback',
    'GET /api/meta', 'GET /api/songs', 'GET /api/songs/:id', 'GET /api/songs/:id/midi', 'GET /api/shared/:token',
  ]);
  const ADMIN = /^\S+ \/api\/admin\/|^(POST \/api\/songs|PATCH \/api\/songs\/:id|DELETE \/api\/songs\/:id|PATCH \/api\/requests\/:id|GET \/api\/youtube\/search|POST \/api\/youtube\/import)$/;

  test('the session is checked before the body on every protected call', async () => {
    const calls = serviceCalls(svc.app);
    assert.ok(calls.length > 40, `found ${calls.length} calls`);
    // A body no call accepts, and parameters no record has.
    const body = { role: 'owner', unexpected: '\u202e', name: 5 };
    const wrong = [];
    for (const call of calls) {
      if (OPEN.has(call)) continue;
      const [method, path] = call.split(' ');
      const url = path.replace(/:\w+/g, 'x');
      const json = method === 'GET' || method === 'DELETE' ? undefined : body;
      const visitor = await svc.client().call(method, url, { json });
      if (visitor.status !== 401) wrong.push(`visitor ${call} → ${visitor.status} ${visitor.data?.error}`);
      if (ADMIN.test(call)) {
        const asMember = await member.call(method, url, { json });
        if (asMember.status !== 403) wrong.push(`member ${call} → ${asMember.status} ${asMember.data?.error}`);
      }
    }
    assert.deepEqual(wrong, []);
    const example = await svc.client().patch('/api/admin/users/x', { role: 'owner' });
    assert.deepEqual([example.status, example.data.error], [401, 'Please sign in first.']);
    // The desktop page's preflight (no cookies by design) still passes, so the call can follow.
    const preflight = await fetch(`${svc.base}/api/admin/users/x`, {
      method: 'OPTIONS',
      headers: { Origin: 'selvaro://selvaro.localhost', 'Access-Control-Request-Method': 'PATCH', 'Access-Control-Request-Headers': 'content-type,x-requested-with' },
    });
    assert.deepEqual([preflight.status, preflight.headers.get('access-control-allow-origin')], [204, 'selvaro://selvaro.localhost']);
  });
});

describe('sign-up floods', () => {
  let svc;
  before(async () => { svc = await startService({ env: { SELVARO_RATE_LIMIT: '4' } }); });
  after(() => svc.close());

  test('sign-ups: one client gets a few a minute, one address a few verification mails', async () => {
    const mails = () => listDir(path.join(svc.dataDir, 'outbox')).filter((f) => f.endsWith('.eml')).length;
    const before = mails();
    const c = svc.client();
    const statuses = [];
    for (let i = 0; i < 12; i++) statuses.push((await c.post('/api/auth/register', { email: `burst${i}@example.org`, password: 'secret1' })).status);
    // The limit is 4 a minute here; duplicates and refusals count like any attempt.
    assert.deepEqual(statuses, [200, 200, 200, 200, ...Array(8).fill(429)]);
    assert.equal(mails() - before, 4, 'one mail per account made');

    // The address's mails are counted whoever asks: a new session does not start afresh.
    const sent = mails();
    const resends = [];
    for (let i = 0; i < 3; i++) {
      const again = svc.client();
      assert.equal((await again.post('/api/auth/login', { email: 'burst0@example.org', password: 'secret1' })).status, 200);
      resends.push((await again.post('/api/auth/resend')).status);
    }
    assert.deepEqual(resends, [200, 200, 429], 'three verification mails an hour, the first at sign-up');
    assert.equal(mails() - sent, 2);
  });
});

describe('floods', () => {
  let svc;
  before(async () => { svc = await startService({ env: { SELVARO_RATE_LIMIT: '4' } }); });
  after(() => svc.close());

  test('one client guessing across many addresses or reset links is held back', async () => {
    await register(svc, 'target@example.org');
    const c = svc.client();
    const logins = [];
    for (let i = 0; i < 13; i++) logins.push((await c.post('/api/auth/login', { email: `guess${i}@example.org`, password: 'secret1' })).status);
    assert.deepEqual(logins, [...Array(12).fill(401), 429], 'three times the per-address allowance, then a pause');
    assert.equal((await c.post('/api/auth/login', { email: 'target@example.org', password: 'secret1' })).status, 429);

    const resets = [];
    for (let i = 0; i < 13; i++) resets.push((await c.post('/api/auth/reset', { token: `made-up-${i}`, password: 'new-pass' })).status);
    assert.deepEqual(resets, [...Array(12).fill(400), 429]);

    const forgot = [];
    for (let i = 0; i < 13; i++) forgot.push((await c.post('/api/auth/forgot', { email: `who${i}@example.org` })).status);
    assert.deepEqual(forgot, [...Array(12).fill(200), 429]);
  });

});

describe('sessions and plays', () => {
  let svc;
  before(async () => { svc = await startService(); });
  after(() => svc.close());

  test('capped per account, the oldest ends first', async () => {
    const first = await register(svc, 'many@example.org');
    const others = [];
    for (let i = 0; i < MAX_SESSIONS_PER_USER; i++) {
      const c = svc.client();
      assert.equal((await c.post('/api/auth/login', { email: 'many@example.org', password: 'secret1' })).status, 200);
      others.push(c);
    }
    const rows = await svc.app.db.value('SELECT COUNT(*) FROM sessions WHERE user_id = ?', [first.user.id]);
    assert.equal(Number(rows), MAX_SESSIONS_PER_USER);
    assert.equal((await first.get('/api/auth/me')).data, null, 'the oldest device was signed out');
    assert.equal((await others[0].get('/api/auth/me')).data.email, 'many@example.org');
  });

  test('expired sessions are swept every hour while the service runs, not only at start', async () => {
    mock.timers.enable({ apis: ['setInterval'] });
    const own = await startService();
    try {
      const c = await register(own, 'hourly@example.org');
      const db = own.app.db;
      const count = async () => Number(await db.value('SELECT COUNT(*) FROM sessions'));
      await db.run('UPDATE sessions SET expires_at = ?', [Date.now() - 1]);
      mock.timers.tick(3599 * 1000);
      assert.equal(await count(), 1, 'not yet');
      mock.timers.tick(1000);
      await until('the sweep', async () => (await count()) === 0);
      assert.equal((await c.get('/api/auth/me')).data, null);
    } finally {
      mock.timers.reset();
      await own.close();
    }
  });

  test('plays: members only, once per song in a row', async () => {
    const boss = await register(svc, 'boss@example.org');
    await svc.app.db.run("UPDATE users SET role = 'admin' WHERE email = 'boss@example.org'");
    const visitor = svc.client();
    const songs = [];
    for (let i = 0; i < 3; i++) songs.push((await upload(boss, { title: `Song ${i}` })).data);
    const tag = (await boss.call('GET', '/api/songs', { raw: true })).headers.get('etag');
    const counted = [];
    for (const s of [songs[0], songs[0], songs[1], songs[2], songs[1]]) counted.push((await boss.post(`/api/songs/${s.id}/play`)).data.counted);
    assert.deepEqual(counted, [true, false, true, true, false]);
    assert.equal((await visitor.post(`/api/songs/${songs[0].id}/play`)).status, 401);
    const list = await boss.call('GET', '/api/songs', { headers: { 'If-None-Match': tag }, raw: true });
    assert.equal(list.status, 304, 'plays leave the list and its tag alone');
  });
});

describe('session cookie and providers', () => {
  test('the cookie is Secure when the public address is https, not otherwise', async () => {
    for (const [publicUrl, secure] of [['https://chords.example.org', true], ['', false]]) {
      const svc = await startService({ config: { publicUrl } });
      try {
        const res = await svc.client().call('POST', '/api/auth/register', { json: { email: 's@example.org', password: 'secret1' }, raw: true });
        const cookie = res.headers.getSetCookie().find((c) => c.startsWith('selvaro_session='));
        assert.equal(/;\s*Secure/i.test(cookie), secure, publicUrl || 'plain http');
      } finally {
        await svc.close();
      }
    }
  });

  test('meta names the configured providers only; an unconfigured one answers a member-facing message', async () => {
    const svc = await startService({ config: { oauth: { google: null, github: { clientId: 'id', clientSecret: 'secret' } } } });
    try {
      const c = svc.client();
      const meta = (await c.get('/api/meta')).data;
      assert.deepEqual([meta.providers, meta.mail], [['github'], false]);
      const google = await c.get('/api/auth/oauth/google');
      assert.equal(google.status, 503);
      assert.equal(google.data.hint, 'Signing in with Google is not available here. Use your email and password instead.');
    } finally {
      await svc.close();
    }
  });
});

// A minimal SMTP server: enough of the protocol for one client to hand over messages.
function fakeSmtp() {
  const messages = [];
  const server = net.createServer((sock) => {
    sock.write('220 test ESMTP\r\n');
    let buf = '';
    let data = null;
    sock.on('data', (d) => {
      buf += d;
      for (let i; (i = buf.indexOf('\r\n')) >= 0;) {
        const line = buf.slice(0, i);
        buf = buf.slice(i + 2);
        if (data !== null) {
          if (line === '.') {
            messages.push(data);
            data = null;
            sock.write('250 queued\r\n');
          } else data += `${line}\n`;
          continue;
        }
        const verb = line.slice(0, 4).toUpperCase();
        if (verb === 'DATA') {
          data = '';
          sock.write('354 go on\r\n');
        } else if (verb === 'QUIT') sock.end('221 bye\r\n');
        else sock.write('250 ok\r\n');
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, messages, port: server.address().port })));
}

describe('mail delivery', () => {
  test('through SMTP when configured; into the outbox when delivery fails', async () => {
    const smtp = await fakeSmtp();
    const closed = net.createServer();
    await new Promise((r) => closed.listen(0, '127.0.0.1', r));
    const deadPort = closed.address().port;
    await new Promise((r) => closed.close(r));
    try {
      for (const [port, delivered] of [[smtp.port, true], [deadPort, false]]) {
        const svc = await startService({ config: { smtp: { url: `smtp://127.0.0.1:${port}`, from: 'Selvaro <hello@example.org>' } } });
        try {
          assert.equal((await svc.client().get('/api/meta')).data.mail, true);
          await register(svc, `mail${port}@example.org`);
          const outbox = path.join(svc.dataDir, 'outbox');
          if (delivered) {
            const text = await until('the delivered message', () => smtp.messages.find((m) => m.includes(`mail${port}@example.org`)));
            assert.match(text, /\/api\/auth\/verify\?token=/);
            assert.match(text, /^From: Selvaro <hello@example.org>/m);
            assert.deepEqual(listDir(outbox), []);
          } else {
            const files = await until('the kept message', () => listDir(outbox).filter((f) => f.endsWith('.eml')).length && listDir(outbox), { ms: 20_000, pauseMs: 20 });
            assert.match(fs.readFileSync(path.join(outbox, files[0]), 'utf8'), /^To: mail\d+@example.org/m);
          }
        } finally {
          await svc.close();
        }
      }
    } finally {
      smtp.server.close();
    }
  });
});
