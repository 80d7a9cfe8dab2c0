// Several instances of the service behind one PostgreSQL database, as a hosted deployment
// runs them: what one does, the others see; limits and background work hold across them;
// concurrent writes lose nothing; an instance killed outright loses no acknowledged write.
// Also the copy of a SQLite instance into PostgreSQL. Runs in the PostgreSQL pass.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import pg from 'pg';
import { ENGINE, newDatabase, register, spawnService, startService, tempDir, until, makeClient, upload } from './helpers.js';
import { startYouTubeStandIn, STAND_IN_KEY } from './youtube-stand-in.js';
import { copySqliteToPostgres } from '../migrate.js';
import * as songs from '../data/songs.js';
import * as sessionData from '../data/sessions.js';
import { hashToken, newId, newToken } from '../lib/secrets.js';

const skip = ENGINE === 'postgres' ? false : 'runs on PostgreSQL (SELVARO_TEST_ENGINE=postgres)';

// Data folders for `n` instances on one new database, sharing one recordings folder.
async function deployment(n) {
  const url = await newDatabase();
  const shared = tempDir('selvaro-shared-');
  const dirs = Array.from({ length: n }, () => {
    const dir = tempDir();
    fs.writeFileSync(path.join(dir, '.test-database'), url);
    return dir;
  });
  return { url, shared, dirs };
}

// A member signed in on `svc`, made straight in the database: sign-ups from one address are
// limited, and these tests need many members.
async function member(svc, email) {
  const id = newId();
  const token = newToken();
  const now = Date.now();
  await svc.app.db.run("INSERT INTO users (id, email, name, role, verified, created_at) VALUES (?, ?, '', 'member', 1, ?)", [id, email, now]);
  await sessionData.open(svc.app.db, { tokenHash: hashToken(token), userId: id, now, expiresAt: now + 3600_000, keep: 20 });
  const c = svc.client();
  c.jar.set('selvaro_session', token);
  return c;
}

const sameCookies = (from, base) => {
  const c = makeClient(base);
  for (const [k, v] of from.jar) c.jar.set(k, v);
  return c;
};

describe('two instances on one database', { skip }, () => {
  let a, b, standIn;
  before(async () => {
    standIn = await startYouTubeStandIn();
    const { shared, dirs } = await deployment(2);
    const env = { SELVARO_AUDIO_DIR: shared, SELVARO_RATE_LIMIT: '3', ...standIn.env, SELVARO_YOUTUBE_TIMEOUT_MS: '1500' };
    a = await startService({ dataDir: dirs[0], env });
    b = await startService({ dataDir: dirs[1], env });
  });
  after(async () => {
    await a?.close();
    await b?.close();
    await standIn?.close();
  });

  test('a session made on one is valid on the other; a password change on one ends the others on both', async () => {
    const admin = await register(a, 'first@example.org', { password: 'secret1' });
    assert.equal(admin.user.role, 'admin');
    const onB = sameCookies(admin, b.base);
    assert.equal((await onB.get('/api/auth/me')).data.email, 'first@example.org');
    const elsewhereA = a.client();
    const elsewhereB = b.client();
    for (const c of [elsewhereA, elsewhereB]) {
      assert.equal((await c.post('/api/auth/login', { email: 'first@example.org', password: 'secret1' })).status, 200);
    }
    assert.equal((await admin.patch('/api/auth/me', { currentPassword: 'secret1', password: 'secret2' })).status, 200);
    assert.equal((await elsewhereA.get('/api/auth/me')).data, null);
    assert.equal((await elsewhereB.get('/api/auth/me')).data, null);
    assert.equal((await onB.get('/api/auth/me')).data.email, 'first@example.org', 'the session that changed it stays, on both');
    // The sign-up that made the first administrator ran once across both: the next is a member.
    const second = await register(b, 'second@example.org');
    assert.equal(second.user.role, 'member');
  });

  test('failed sign-ins split over both instances meet one limit', async () => {
    const statuses = [];
    for (let i = 0; i < 5; i++) {
      const svc = i % 2 ? b : a;
      statuses.push((await svc.client().post('/api/auth/login', { email: 'spray@example.org', password: 'wrong-one' })).status);
    }
    assert.deepEqual(statuses, [401, 401, 401, 429, 429]);
  });

  test('one automatic import at a time across instances', async () => {
    const admin = sameCookies((await (async () => {
      const c = a.client();
      await c.post('/api/auth/login', { email: 'first@example.org', password: 'secret2' });
      return c;
    })()), a.base);
    const adminB = sameCookies(admin, b.base);
    assert.equal((await admin.post('/api/admin/youtube/key', { key: STAND_IN_KEY })).status, 200);
    standIn.setMode('hang');
    const slow = admin.post('/api/admin/youtube/auto/run');
    await until('the run to show on the other instance', async () => (await adminB.get('/api/admin/youtube/auto')).data.running);
    const second = await adminB.post('/api/admin/youtube/auto/run');
    assert.equal(second.status, 409);
    assert.equal((await slow).status, 200);
    standIn.setMode('ok');
    await until('the lock to be free', async () => !(await adminB.get('/api/admin/youtube/auto')).data.running);
    const after = await adminB.post('/api/admin/youtube/auto/run');
    assert.equal(after.status, 200);
    assert.equal(after.data.ok, true);
  });

  test('concurrent plays, favourites and artist renames from both lose nothing', async () => {
    const SONGS = 6;
    const MEMBERS = 8;
    const made = [];
    for (let i = 0; i < SONGS; i++) {
      made.push(await songs.create(a.app.db, { title: `Load ${i}`, artist: `Band ${i % 3}` }, null, { announce: false }));
    }
    const members = [];
    for (let i = 0; i < MEMBERS; i++) members.push(await member(i % 2 ? a : b, `load${i}@example.org`));
    const adminA = a.client();
    await adminA.post('/api/auth/login', { email: 'first@example.org', password: 'secret2' });
    const adminB = sameCookies(adminA, b.base);

    const calls = [];
    members.forEach((m, i) => {
      const there = [m, sameCookies(m, (i % 2 ? b : a).base)];
      for (const [j, song] of made.entries()) {
        const c = there[j % 2];
        calls.push(c.post(`/api/songs/${song.id}/play`).then((r) => ({ kind: 'play', r })));
        calls.push(c.post(`/api/songs/${song.id}/favorite`).then((r) => ({ kind: 'favorite', r })));
      }
    });
    for (let k = 0; k < 3; k++) {
      calls.push((k % 2 ? adminB : adminA).patch('/api/admin/artists', { from: `Band ${k}`, to: 'One Band' }).then((r) => ({ kind: 'rename', r })));
    }
    const results = await Promise.all(calls);
    assert.deepEqual(results.filter(({ r }) => r.status !== 200).map(({ kind, r }) => [kind, r.status, r.data]), []);
    assert.ok(results.filter((x) => x.kind === 'play').every(({ r }) => r.data.counted));
    assert.equal(results.filter((x) => x.kind === 'rename').reduce((n, { r }) => n + r.data.renamed, 0), SONGS);

    const db = a.app.db;
    for (const song of made) {
      const row = await songs.get(db, song.id);
      assert.equal(row.plays, MEMBERS, `${song.title}: every play counted once`);
      assert.equal(row.artist, 'One Band');
      assert.equal(Number(await db.value('SELECT COUNT(*) FROM favorites WHERE song_id = ?', [song.id])), MEMBERS);
    }
    // Both instances list the same catalogue under the same tag.
    const [la, lb] = await Promise.all([adminA.call('GET', '/api/songs', { raw: true }), adminB.call('GET', '/api/songs', { raw: true })]);
    assert.equal(la.headers.get('etag'), lb.headers.get('etag'));
    assert.deepEqual(await la.json(), await lb.json());
  });
});

// Every check the database has of its own: the B-tree indexes and the tables' pages.
async function databaseChecks(url) {
  const client = new pg.Client({ connectionString: url });
  await client.connect();
  try {
    await client.query('CREATE EXTENSION IF NOT EXISTS amcheck');
    const indexes = (await client.query(`SELECT c.oid FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid
      JOIN pg_am am ON am.oid = c.relam JOIN pg_namespace n ON n.oid = c.relnamespace
      WHERE am.amname = 'btree' AND n.nspname = current_schema()`)).rows;
    for (const { oid } of indexes) await client.query('SELECT bt_index_check($1::oid, true)', [oid]);
    const tables = (await client.query(`SELECT c.oid FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
      WHERE c.relkind = 'r' AND n.nspname = current_schema()`)).rows;
    const problems = [];
    for (const { oid } of tables) problems.push(...(await client.query('SELECT * FROM verify_heapam($1::oid)', [oid])).rows);
    return { indexes: indexes.length, tables: tables.length, problems };
  } finally {
    await client.end();
  }
}

test('kill -9 of one instance while both take writes: every acknowledged write stays, the other never stops', { skip, timeout: 180_000 }, async () => {
  const { url, shared, dirs } = await deployment(2);
  // Sign-ups from one address are limited; these writers all come from the loopback.
  const env = (dir) => ({ SELVARO_DATA: dir, SELVARO_AUDIO_DIR: shared, SELVARO_DATABASE_URL: url, SELVARO_RATE_LIMIT: '1000' });
  let a = await spawnService(env(dirs[0]));
  const b = await spawnService(env(dirs[1]));
  try {
    const first = makeClient(a.base);
    assert.equal((await first.post('/api/auth/register', { email: 'owner@example.org', password: 'secret1' })).status, 200);
    const onA = makeClient(a.base);
    const onB = makeClient(b.base);
    for (const c of [onA, onB]) for (const [k, v] of first.jar) c.jar.set(k, v);

    const acknowledged = [];
    const failedOnB = [];
    let n = 0;
    let killed = false;
    const writer = async (client, name, stopAt) => {
      while (Date.now() < stopAt) {
        const title = `${name} ${n++}`;
        try {
          const res = await client.post('/api/requests', { title });
          if (res.status === 201) acknowledged.push(res.data.id);
          // Each member may ask for ten songs a minute: the limit answering is an answer.
          else if (res.status === 429) await new Promise((r) => setTimeout(r, 50));
          else if (name === 'B') failedOnB.push(res.status);
        } catch (err) {
          if (name === 'B') failedOnB.push(err.message);
          if (killed && name === 'A') return;
        }
      }
    };
    // Requests are limited per member and minute: each writer signs in members of its own.
    const members = async (base, k) => Promise.all(Array.from({ length: k }, async (_, i) => {
      const c = makeClient(base);
      const r = await c.post('/api/auth/register', { email: `w${base.slice(-5)}-${i}@example.org`, password: 'secret1' });
      assert.equal(r.status, 200);
      return c;
    }));
    const writersA = await members(a.base, 6);
    const writersB = await members(b.base, 6);
    const stopAt = Date.now() + 6000;
    const running = [...writersA.map((c) => writer(c, 'A', stopAt)), ...writersB.map((c) => writer(c, 'B', stopAt))];
    await until('writes on both', () => acknowledged.length >= 20, { ms: 30_000, pauseMs: 20 });
    killed = true;
    a.child.kill('SIGKILL');
    await Promise.all(running);
    assert.deepEqual(failedOnB, [], 'the other instance answered every call');

    a = await spawnService(env(dirs[0]));
    const admin = makeClient(a.base);
    for (const [k, v] of first.jar) admin.jar.set(k, v);
    const stored = new Set((await admin.get('/api/requests')).data.map((r) => r.id));
    const lost = acknowledged.filter((id) => !stored.has(id));
    assert.deepEqual(lost, [], `${acknowledged.length} acknowledged writes`);
    const checks = await databaseChecks(url);
    assert.ok(checks.indexes > 5 && checks.tables > 5);
    assert.deepEqual(checks.problems, []);
  } finally {
    a.child.kill('SIGKILL');
    b.child.kill('SIGKILL');
  }
});

test('a SQLite instance copied into PostgreSQL answers every read the same', { skip, timeout: 180_000 }, async () => {
  const dataDir = tempDir();
  const standIn = await startYouTubeStandIn();
  const env = { ...standIn.env, SELVARO_DATABASE_URL: '' };
  let svc = await startService({ dataDir, env });
  const admin = await register(svc, 'admin@example.org');
  const member = await register(svc, 'member@example.org', { name: 'Member' });
  let reads;
  let shareToken;
  try {
    // Every kind of row: accounts, sessions, tokens (verification, reset), songs from an
    // upload and from a video, a key saved sealed, favourites, sets with entries and a share
    // link, requests in two states, notifications, plays, section names.
    const song = (await upload(admin, { title: 'Grace Copy' })).data;
    await admin.patch(`/api/songs/${song.id}`, { album: 'Hymnal', sectionNames: { A: 'Verse' } });
    assert.equal((await admin.post('/api/admin/youtube/key', { key: STAND_IN_KEY })).status, 200);
    const video = (await admin.post('/api/admin/youtube/import', { videoId: 'wmk0Lx2Qv3A' })).data;
    await member.post(`/api/songs/${song.id}/favorite`);
    await member.post(`/api/songs/${song.id}/play`);
    const set = (await member.post('/api/setlists', { name: 'Sunday' })).data;
    await member.patch(`/api/setlists/${set.id}`, { serviceAt: '2026-12-20T09:30', entries: [{ songId: song.id, transpose: 2, note: 'soft' }, { songId: video.id ?? song.id }] });
    shareToken = (await member.post(`/api/setlists/${set.id}/share`)).data.token;
    const asked = (await member.post('/api/requests', { title: 'Way Maker', artist: 'Sinach' })).data;
    await member.post('/api/requests', { title: 'Another' });
    await admin.patch(`/api/requests/${asked.id}`, { status: 'approved' });
    await svc.client().post('/api/auth/forgot', { email: 'member@example.org' });

    const calls = (id) => [
      [admin, '/api/songs'], [admin, `/api/songs/${id}`], [member, '/api/auth/me'], [admin, '/api/auth/me'],
      [member, '/api/setlists'], [member, '/api/requests'], [admin, '/api/requests'], [member, '/api/notifications'],
      [admin, '/api/admin/users'], [admin, '/api/admin/artists'], [admin, '/api/admin/analytics'], [admin, '/api/meta'],
      [admin, '/api/admin/youtube/key'], [admin, '/api/admin/youtube/auto'], [svc.client(), `/api/shared/${shareToken}`],
    ];
    const readAll = async (base) => {
      const out = [];
      for (const [who, url] of calls(song.id)) {
        const c = sameCookies(who, base);
        const res = await c.call('GET', url, { raw: true });
        out.push([url, res.status, res.headers.get('etag'), await res.text()]);
      }
      return out;
    };
    reads = await readAll(svc.base);
    await svc.close();

    const url = await newDatabase();
    const report = await copySqliteToPostgres(path.join(dataDir, 'selvaro.db'), url);
    const rows = Object.fromEntries(report.tables.map((t) => [t.name, t.rows]));
    for (const table of ['users', 'sessions', 'tokens', 'songs', 'favorites', 'setlists', 'setlist_entries', 'requests', 'notifications', 'state', 'categories']) {
      assert.ok(rows[table] > 0, `${table} has rows to copy`);
    }
    await assert.rejects(copySqliteToPostgres(path.join(dataDir, 'selvaro.db'), url), /already holds data/);

    svc = await startService({ dataDir, env: { ...env, SELVARO_DATABASE_URL: url } });
    assert.equal(svc.app.db.engine, 'postgres');
    const again = await readAll(svc.base);
    assert.deepEqual(again, reads);
  } finally {
    await svc.close();
    await standIn.close();
  }
});
