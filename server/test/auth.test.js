import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startService, register, lastMail } from './helpers.js';

describe('accounts', () => {
  let svc;
  before(async () => { svc = await startService(); });
  after(() => svc.close());

  test('sign-up, verification link, sign-in, me, sign-out', async () => {
    const c = svc.client();
    const reg = await c.post('/api/auth/register', { email: 'ada@example.org', password: 'secret1', name: 'Ada Lovelace', lang: 'fr' });
    assert.equal(reg.status, 200);
    assert.equal(reg.data.email, 'ada@example.org');
    assert.equal(reg.data.role, 'admin', 'the first account administers an empty instance');
    assert.equal(reg.data.verified, false);
    assert.equal(reg.data.lang, 'fr');
    assert.deepEqual(reg.data.favorites, []);
    assert.match(c.jar.get('selvaro_session'), /^[\w-]{40,}$/);

    const mail = lastMail(svc.dataDir);
    assert.match(mail.text, /^To: ada@example.org/m);
    assert.match(mail.text, /^Subject: Confirmez votre adresse/m, 'written in the language of the sign-up');
    assert.ok(mail.link.startsWith(`${svc.base}/api/auth/verify?token=`), mail.link);
    const verify = await c.call('GET', mail.link.slice(svc.base.length), { raw: true });
    assert.equal(verify.status, 302);
    assert.equal(verify.headers.get('location'), '/login?verified=1');
    assert.equal((await c.get('/api/auth/me')).data.verified, true);
    const again = await c.call('GET', mail.link.slice(svc.base.length), { raw: true });
    assert.equal(again.headers.get('location'), '/login?verification=failed', 'a verification link works once');

    // Sent the way some clients do: a JSON content type and no body at all.
    const out = await c.call('POST', '/api/auth/logout', { body: '', headers: { 'Content-Type': 'application/json' } });
    assert.equal(out.status, 200);
    assert.equal((await c.get('/api/auth/me')).data, null);
    assert.equal((await c.post('/api/auth/login', { email: 'ada@example.org', password: 'wrong-one' })).status, 401);
    const login = await c.post('/api/auth/login', { email: 'ADA@example.org', password: 'secret1', lang: 'en' });
    assert.equal(login.status, 200);
    assert.equal(login.data.name, 'Ada Lovelace');
    assert.equal(login.data.lang, 'en', 'signing in in another language switches to it');
    assert.equal((await c.get('/api/auth/me')).data.id, reg.data.id);
  });

  test('a taken address is refused with a message naming the e-mail', async () => {
    await register(svc, 'taken@example.org');
    const res = await svc.client().post('/api/auth/register', { email: 'Taken@Example.org', password: 'secret1' });
    assert.equal(res.status, 409);
    assert.match(res.data.error, /email/i);
  });

  test('bad bodies and unguarded calls are refused without effect', async () => {
    const cases = [
      ['register with a short password', '/api/auth/register', { email: 'x1@example.org', password: '12345' }, 400],
      ['register with a malformed address', '/api/auth/register', { email: 'not-an-address', password: 'secret1' }, 400],
      ['register with an unknown field', '/api/auth/register', { email: 'x2@example.org', password: 'secret1', role: 'admin' }, 400],
      ['login without a password', '/api/auth/login', { email: 'x3@example.org' }, 400],
      ['reset without a token', '/api/auth/reset', { password: 'secret1' }, 400],
      ['reset with an empty token', '/api/auth/reset', { token: '', password: 'secret1' }, 400],
      ['patch me signed out', '/api/auth/me', { name: 'x' }, 401, 'PATCH'],
      ['resend signed out', '/api/auth/resend', undefined, 401],
    ];
    for (const [what, url, body, status, method = 'POST'] of cases) {
      const res = await svc.client().call(method, url, { json: body });
      assert.equal(res.status, status, what);
      assert.equal(typeof res.data.error, 'string', what);
    }
    const c = svc.client();
    const noHeader = await c.call('POST', '/api/auth/register', {
      json: { email: 'csrf@example.org', password: 'secret1' }, headers: { 'X-Requested-With': '' },
    });
    assert.equal(noHeader.status, 403);
    const foreign = await c.post('/api/auth/register', { email: 'csrf@example.org', password: 'secret1' }, { headers: { Origin: 'http://evil.example' } });
    assert.equal(foreign.status, 403);
    const embedded = await c.post('/api/auth/register', { email: 'csrf@example.org', password: 'secret1' }, { headers: { Origin: 'selvaro://selvaro.localhost' } });
    assert.equal(embedded.status, 200, 'the desktop page may call');
    assert.equal(embedded.headers.get('access-control-allow-origin'), 'selvaro://selvaro.localhost');
    assert.equal(embedded.headers.get('access-control-allow-credentials'), 'true');
  });

  test('profile changes: name, language, password with the current one', async () => {
    const c = await register(svc, 'prof@example.org', { password: 'first-pass' });
    const named = await c.patch('/api/auth/me', { name: '  Grace Hopper ', lang: 'fr' });
    assert.equal(named.status, 200);
    assert.equal(named.data.name, 'Grace Hopper');
    assert.equal(named.data.lang, 'fr');
    assert.equal((await c.patch('/api/auth/me', { lang: 'de' })).status, 400);
    // A second device signed in with the old password.
    const laptop = svc.client();
    assert.equal((await laptop.post('/api/auth/login', { email: 'prof@example.org', password: 'first-pass' })).status, 200);
    const wrong = await c.patch('/api/auth/me', { currentPassword: 'nope-nope', password: 'second-pass' });
    assert.equal(wrong.status, 400);
    assert.match(wrong.data.error, /current password is not correct/);
    assert.equal((await c.patch('/api/auth/me', { currentPassword: 'first-pass', password: 'short' })).status, 400);
    assert.equal((await laptop.get('/api/auth/me')).data?.email, 'prof@example.org', 'refused changes end no session');
    assert.equal((await c.patch('/api/auth/me', { currentPassword: 'first-pass', password: 'second-pass' })).status, 200);
    assert.equal((await laptop.get('/api/auth/me')).data, null, 'the other session is signed out');
    assert.equal((await c.get('/api/auth/me')).data?.email, 'prof@example.org', 'the changing session stays');
    const other = svc.client();
    assert.equal((await other.post('/api/auth/login', { email: 'prof@example.org', password: 'first-pass' })).status, 401);
    assert.equal((await other.post('/api/auth/login', { email: 'prof@example.org', password: 'second-pass' })).status, 200);
  });

  test('forgot answers alike for any address; reset is single-use, expires, signs out other sessions', async () => {
    const elsewhere = await register(svc, 'forgetful@example.org', { password: 'old-pass' });
    const c = svc.client();
    const before = lastMail(svc.dataDir).count;
    const unknown = await c.post('/api/auth/forgot', { email: 'nobody@example.org' });
    const known = await c.post('/api/auth/forgot', { email: 'forgetful@example.org' });
    assert.deepEqual([unknown.status, unknown.data], [known.status, known.data]);
    const mail = lastMail(svc.dataDir);
    assert.equal(mail.count, before + 1, 'only the real account gets a message');
    const token = new URL(mail.link).searchParams.get('token');
    assert.equal(new URL(mail.link).pathname, '/reset');

    assert.equal((await c.post('/api/auth/reset', { token, password: 'new-pass' })).status, 200);
    const used = await c.post('/api/auth/reset', { token, password: 'other-pass' });
    assert.equal(used.status, 400);
    assert.match(used.data.error, /invalid or has expired/);
    assert.equal((await elsewhere.get('/api/auth/me')).data, null, 'the old session is gone');
    assert.equal((await c.post('/api/auth/login', { email: 'forgetful@example.org', password: 'old-pass' })).status, 401);
    assert.equal((await c.post('/api/auth/login', { email: 'forgetful@example.org', password: 'new-pass' })).status, 200);

    await c.post('/api/auth/forgot', { email: 'forgetful@example.org' });
    const late = new URL(lastMail(svc.dataDir).link).searchParams.get('token');
    await svc.app.db.run("UPDATE tokens SET expires_at = ? WHERE kind = 'reset' AND used_at IS NULL", [Date.now() - 1]);
    assert.equal((await c.post('/api/auth/reset', { token: late, password: 'late-pass' })).status, 400);
  });

  test('deleting the account removes its sessions, favourites and playlists, and nothing else', async () => {
    const c = await register(svc, 'leaving@example.org');
    const stays = await register(svc, 'staying@example.org');
    const tablet = svc.client();
    await tablet.post('/api/auth/login', { email: 'leaving@example.org', password: 'secret1' });
    const db = svc.app.db;
    // A song to favour, written straight into the table: no upload is needed for this.
    await db.run(`INSERT INTO songs (id, title, created_at, updated_at) VALUES ('s-del', 'Kept', 0, 0)`);
    for (const who of [c, stays]) {
      assert.equal((await who.post('/api/songs/s-del/favorite')).status, 200);
      const list = await who.post('/api/setlists', { name: 'Sunday' });
      await who.post(`/api/setlists/${list.data.id}/songs`, { songId: 's-del' });
    }
    const res = await c.delete('/api/auth/me');
    assert.equal(res.status, 200);
    assert.equal((await c.get('/api/auth/me')).data, null);
    assert.equal((await tablet.get('/api/auth/me')).data, null, 'every session of the account ends');
    const count = async (table, id) => Number(await db.value(`SELECT COUNT(*) FROM ${table} WHERE user_id = ?`, [id]));
    for (const table of ['sessions', 'favorites', 'setlists']) {
      assert.equal(await count(table, c.user.id), 0, table);
      assert.equal((await count(table, stays.user.id)) > 0, true, `${table} of another member stay`);
    }
    assert.equal(Number(await db.value(`SELECT COUNT(*) FROM songs WHERE id = 's-del'`)), 1, 'the song stays');
    assert.equal((await svc.client().post('/api/auth/login', { email: 'leaving@example.org', password: 'secret1' })).status, 401);
  });
});

describe('administrators and bans', () => {
  let svc;
  before(async () => { svc = await startService({ env: { SELVARO_ADMIN_EMAILS: 'boss@example.org' } }); });
  after(() => svc.close());

  test('an address from the admin setting administers once verified', async () => {
    await register(svc, 'first@example.org');
    const boss = await register(svc, 'boss@example.org');
    assert.equal(boss.user.role, 'member', 'unproven address: no admin rights yet');
    assert.equal((await boss.get('/api/admin/users')).status, 403);
    await boss.get(lastMail(svc.dataDir).link.slice(svc.base.length));
    assert.equal((await boss.get('/api/auth/me')).data.role, 'admin');
    assert.equal((await boss.get('/api/admin/users')).status, 200);
  });

  test('administrators read the outbox; nothing outside it can be named', async () => {
    const boss = svc.client();
    await boss.post('/api/auth/login', { email: 'boss@example.org', password: 'secret1' });
    const names = (await boss.get('/api/admin/outbox')).data;
    assert.ok(names.length >= 2 && names.every((n) => n.endsWith('.eml')), names.join());
    const mail = await boss.get(`/api/admin/outbox/${encodeURIComponent(names.at(-1))}`);
    assert.match(Buffer.from(mail.data).toString(), /^To: first@example.org/m);
    for (const name of ['..%2Fselvaro.db', '%2E%2E', '.hidden.eml', 'x.eml%00.txt', encodeURIComponent('../outbox/' + names[0])]) {
      assert.equal((await boss.get(`/api/admin/outbox/${name}`)).status, 404, name);
    }
    const member = await register(svc, 'curious@example.org');
    assert.equal((await member.get(`/api/admin/outbox/${names[0]}`)).status, 403);
    assert.equal((await member.get('/api/admin/outbox')).status, 403);
  });

  test('a banned member gets 403 with banned on every call; members cannot ban', async () => {
    const admin = svc.client();
    await admin.post('/api/auth/login', { email: 'first@example.org', password: 'secret1' });
    const member = await register(svc, 'rowdy@example.org');
    const peer = await register(svc, 'peer@example.org');
    const memberBan = await peer.patch(`/api/admin/users/${member.user.id}`, { banned: true });
    assert.equal(memberBan.status, 403);
    assert.equal(memberBan.data.banned, undefined);

    assert.equal((await admin.patch(`/api/admin/users/${member.user.id}`, { banned: true })).data.banned, true);
    for (const [method, url] of [['GET', '/api/auth/me'], ['GET', '/api/songs'], ['GET', '/api/setlists'], ['POST', '/api/setlists']]) {
      const res = await member.call(method, url, { json: method === 'POST' ? { name: 'x' } : undefined });
      assert.equal(res.status, 403, url);
      assert.equal(res.data.banned, true, url);
    }
    const relogin = await svc.client().post('/api/auth/login', { email: 'rowdy@example.org', password: 'secret1' });
    assert.deepEqual([relogin.status, relogin.data.banned], [403, true]);

    const self = (await admin.get('/api/auth/me')).data;
    assert.equal((await admin.patch(`/api/admin/users/${self.id}`, { banned: true })).status, 403);
    await admin.patch(`/api/admin/users/${member.user.id}`, { banned: false });
    assert.equal((await member.get('/api/auth/me')).status, 200);
  });
});

describe('rate limits', () => {
  test('login and forgot slow down after the limit', async () => {
    const svc = await startService({ env: { SELVARO_RATE_LIMIT: '4' } });
    try {
      await register(svc, 'guarded@example.org');
      const c = svc.client();
      for (let i = 0; i < 6; i++) {
        assert.equal((await c.post('/api/auth/login', { email: 'guarded@example.org', password: 'secret1' })).status, 200, 'successes do not count');
      }
      const statuses = [];
      for (let i = 0; i < 5; i++) statuses.push((await c.post('/api/auth/login', { email: 'guarded@example.org', password: 'guess' + i })).status);
      assert.deepEqual(statuses, [401, 401, 401, 401, 429]);
      const right = await c.post('/api/auth/login', { email: 'guarded@example.org', password: 'secret1' });
      assert.equal(right.status, 429, 'even the right password waits');
      const forgot = [];
      for (let i = 0; i < 4; i++) forgot.push((await c.post('/api/auth/forgot', { email: 'guarded@example.org' })).status);
      assert.deepEqual(forgot, [200, 200, 200, 429], 'reset mails: half the sign-in allowance, at least three');
    } finally {
      await svc.close();
    }
  });
});

describe('sign-in providers', () => {
  test('an unconfigured provider answers 503 with a hint; an unknown one 404', async () => {
    const svc = await startService();
    try {
      const res = await svc.client().get('/api/auth/oauth/google');
      assert.equal(res.status, 503);
      assert.doesNotMatch(res.data.hint, /SELVARO_|env var/);
      assert.equal((await svc.client().get('/api/auth/oauth/myspace')).status, 404);
    } finally {
      await svc.close();
    }
  });

  test('the code flow checks the state, then signs in or creates the account', async () => {
    // A stand-in provider on loopback: token endpoint, user and e-mail endpoints.
    const seen = [];
    const provider = http.createServer((req, res) => {
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', () => {
        seen.push({ url: req.url, body, auth: req.headers.authorization });
        res.setHeader('Content-Type', 'application/json');
        if (req.url === '/token') return res.end(JSON.stringify({ access_token: 'tok-123' }));
        if (req.url === '/user') return res.end(JSON.stringify({ id: 42, login: 'octo', name: 'Octo Cat' }));
        if (req.url === '/emails') return res.end(JSON.stringify([{ email: 'octo@example.org', primary: true, verified: true }]));
        res.statusCode = 404;
        res.end('{}');
      });
    });
    await new Promise((r) => provider.listen(0, '127.0.0.1', r));
    const p = `http://127.0.0.1:${provider.address().port}`;
    const svc = await startService({
      config: {
        oauth: {
          google: null,
          github: { clientId: 'cid', clientSecret: 'csecret', endpoints: { authorize: `${p}/authorize`, token: `${p}/token`, userinfo: `${p}/user`, emails: `${p}/emails` } },
        },
      },
    });
    try {
      const c = svc.client();
      const start = await c.get('/api/auth/oauth/github');
      assert.equal(start.status, 302);
      const to = new URL(start.headers.get('location'));
      assert.equal(to.origin + to.pathname, `${p}/authorize`);
      assert.equal(to.searchParams.get('client_id'), 'cid');
      assert.equal(to.searchParams.get('redirect_uri'), `${svc.base}/api/auth/oauth/github/callback`);
      const state = to.searchParams.get('state');

      const forged = await svc.client().call('GET', `/api/auth/oauth/github/callback?code=abc&state=${state}`, { raw: true });
      assert.equal(forged.headers.get('location'), '/login?oauth=failed', 'a return without the state cookie is refused');

      const back = await c.call('GET', `/api/auth/oauth/github/callback?code=abc&state=${state}`, { raw: true });
      assert.equal(back.status, 302);
      assert.equal(back.headers.get('location'), '/');
      const me = (await c.get('/api/auth/me')).data;
      assert.equal(me.email, 'octo@example.org');
      assert.equal(me.verified, true);
      assert.equal(me.oauth, 'github');
      assert.match(seen.find((s) => s.url === '/token').body, /client_secret=csecret/);
      assert.equal(seen.find((s) => s.url === '/user').auth, 'Bearer tok-123');

      // Started from the desktop's embedded page, the flow ends back there; a foreign
      // page cannot use it to send the member elsewhere.
      for (const [referer, home] of [['selvaro://selvaro.localhost/login', 'selvaro://selvaro.localhost/'], ['http://evil.example/x', '/']]) {
        const d = svc.client();
        const go = await d.call('GET', '/api/auth/oauth/github', { headers: { Referer: referer }, raw: true });
        const st = new URL(go.headers.get('location')).searchParams.get('state');
        const done = await d.call('GET', `/api/auth/oauth/github/callback?code=abc&state=${st}`, { raw: true });
        assert.equal(done.headers.get('location'), home, referer);
      }
    } finally {
      await svc.close();
      provider.close();
    }
  });
});
