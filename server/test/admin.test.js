import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openDatabase } from '../db/index.js';
import * as analytics from '../data/analytics.js';
import * as songs from '../data/songs.js';
import { startService, register, tempDir } from './helpers.js';

const addSong = (svc, fields) => songs.create(svc.app.db, { title: 'Song', artist: '', ...fields }, null, { announce: false });

describe('overview figures', () => {
  const savedTz = process.env.TZ;
  after(() => {
    if (savedTz === undefined) delete process.env.TZ;
    else process.env.TZ = savedTz;
  });

  // Sign-ups are counted per day of the service's own clock, including on the day the
  // clocks go forward (23 hours) and at the very edges of a day.
  test('sign-ups per local day, totals, categories and top songs', async () => {
    process.env.TZ = 'Europe/Paris';
    const db = openDatabase(path.join(tempDir(), 'a.db'));
    const user = (...row) => db.run('INSERT INTO users (id, email, created_at) VALUES (?, ?, ?)', row);
    const at = (text) => new Date(text).getTime(); // local time, no zone suffix
    const signups = [
      ['2026-03-25T00:00:00', '2026-03-25'], // first instant of the window
      ['2026-03-24T23:59:59.999', null], // just before it
      ['2026-03-29T01:59:00', '2026-03-29'], // an hour before the clocks jump
      ['2026-03-29T03:30:00', '2026-03-29'],
      ['2026-03-29T23:59:59', '2026-03-29'],
      ['2026-03-30T00:00:00', '2026-03-30'],
      ['2026-03-31T11:59:00', '2026-03-31'],
      ['2026-04-01T00:00:00', null], // tomorrow
    ];
    for (const [i, [t]] of signups.entries()) await user(`u${i}`, `u${i}@x.org`, at(t));
    const song = (...row) => db.run(`INSERT INTO songs (id, title, artist, category, plays, created_at, updated_at)
      VALUES (?, ?, 'A', ?, ?, ?, 0)`, row);
    const rows = [
      ['s1', 'Beta', 'Gospel', 7, at('2026-03-01T10:00:00')],
      ['s2', 'Alpha', 'Gospel', 7, at('2026-03-30T10:00:00')],
      ['s3', 'Hymn', 'Hymns', 3, at('2026-03-26T10:00:00')],
      ['s4', 'Mine', 'Lost category', 0, at('2026-03-20T10:00:00')],
      ['s5', 'Psalm', 'Praise & Worship', 1, at('2026-03-20T10:00:00')],
    ];
    for (const s of rows) await song(...s);

    const got = await analytics.read(db, new Date(at('2026-03-31T12:00:00')));
    const expected = new Map();
    for (const [, day] of signups) if (day) expected.set(day, (expected.get(day) ?? 0) + 1);
    assert.deepEqual(
      got.signups.map((d) => [d.day, d.count]),
      ['2026-03-25', '2026-03-26', '2026-03-27', '2026-03-28', '2026-03-29', '2026-03-30', '2026-03-31'].map((d) => [d, expected.get(d) ?? 0]),
    );
    assert.deepEqual(got.totals, { users: 8, songs: 5, plays: 18, requestsPending: 0 });
    assert.deepEqual(got.byCategory, [
      { name: 'Praise & Worship', count: 1 },
      { name: 'Gospel', count: 2 },
      { name: 'Hymns', count: 1 },
      { name: 'Lost category', count: 1 },
    ], 'display order, then names the category list no longer has');
    assert.deepEqual(got.topSongs.map((s) => [s.title, s.plays]), [['Alpha', 7], ['Beta', 7], ['Hymn', 3], ['Psalm', 1]], 'never-played songs left out');
    assert.equal(got.songsAddedWeek, 2);
    await db.close();
  });

  test('an empty instance answers zeros and seven empty days', async () => {
    const db = openDatabase(path.join(tempDir(), 'b.db'));
    const got = await analytics.read(db);
    assert.deepEqual(got.totals, { users: 0, songs: 0, plays: 0, requestsPending: 0 });
    assert.deepEqual([got.byCategory, got.topSongs, got.signups.length, got.signups.every((d) => d.count === 0)], [[], [], 7, true]);
    await db.close();
  });
});

describe('administration calls', () => {
  let svc, admin, ann, bob;
  before(async () => {
    svc = await startService();
    admin = await register(svc, 'admin@example.org', { name: 'Ada' });
    ann = await register(svc, 'ann@example.org', { name: 'Ann' });
    bob = await register(svc, 'bob@example.org', { name: 'Bob' });
  });
  after(() => svc.close());

  test('members and visitors are refused every administration call', async () => {
    const calls = [
      ['GET', '/api/admin/analytics'],
      ['POST', '/api/admin/summary'],
      ['GET', '/api/admin/users'],
      ['PATCH', `/api/admin/users/${bob.user.id}`, { banned: true }],
      ['GET', '/api/admin/artists'],
      ['PATCH', '/api/admin/artists', { from: 'A', to: 'B' }],
      ['GET', '/api/admin/outbox'],
    ];
    for (const [method, url, json] of calls) {
      assert.equal((await ann.call(method, url, { json })).status, 403, `member ${method} ${url}`);
      assert.equal((await svc.client().call(method, url, { json })).status, 401, `visitor ${method} ${url}`);
    }
    assert.equal((await admin.get('/api/admin/users')).data.find((u) => u.id === bob.user.id).banned, false);
  });

  test('the weekly summary lands in the outbox in the administrator’s language', async () => {
    await addSong(svc, { title: 'Way Maker', artist: 'Sinach', category: 'Gospel' });
    for (const [lang, expect] of [
      ['en', ['Selvaro weekly summary —', 'Members: 3', 'Songs added: 1', 'Most played songs', '(none yet)']],
      ['fr', ['Résumé hebdomadaire Selvaro —', 'Membres : 3', 'Chansons ajoutées : 1', 'Chansons les plus jouées', '(aucune pour l’instant)']],
    ]) {
      await admin.patch('/api/auth/me', { lang });
      const sent = await admin.post('/api/admin/summary');
      assert.equal(sent.status, 200);
      const list = (await admin.get('/api/admin/outbox')).data;
      assert.equal(list[0], sent.data.file, 'newest first');
      const raw = Buffer.from((await admin.get(`/api/admin/outbox/${encodeURIComponent(sent.data.file)}`)).data).toString('utf8');
      const text = raw.replace(/=\?UTF-8\?B\?([^?]*)\?=/g, (_, b64) => Buffer.from(b64, 'base64').toString('utf8'));
      assert.match(text, /^To: admin@example\.org/m);
      for (const part of expect) assert.ok(text.includes(part), `${lang}: ${part}`);
    }
    await admin.patch('/api/auth/me', { lang: 'en' });
  });

  test('the outbox hides other members’ sign-in links, not the reader’s own', async () => {
    await svc.client().post('/api/auth/forgot', { email: 'ann@example.org' });
    const mails = [];
    for (const name of (await admin.get('/api/admin/outbox')).data) {
      const text = Buffer.from((await admin.get(`/api/admin/outbox/${name}`)).data).toString('utf8');
      const file = fs.readFileSync(path.join(svc.dataDir, 'outbox', name), 'utf8');
      const to = /^To: (.*)$/m.exec(file)[1].trim();
      const link = /^(https?:\/\/\S*token=\S*)$/m.exec(file)?.[1];
      if (link) mails.push({ name, to, link, text });
    }
    const kinds = mails.map((m) => `${m.to} ${/\/reset\?/.test(m.link) ? 'reset' : 'verify'}`).sort();
    assert.deepEqual(kinds, ['admin@example.org verify', 'ann@example.org reset', 'ann@example.org verify', 'bob@example.org verify']);
    for (const { to, link, text } of mails) {
      const own = to === 'admin@example.org';
      assert.equal(text.includes(link), own, `${to}: the link shown only to its owner`);
      assert.equal(text.includes('link hidden: sent to the member'), !own, to);
      assert.ok(!own || !/token=/.test(text.replace(link, '')), to);
    }
    // In the reader's language.
    await admin.patch('/api/auth/me', { lang: 'fr' });
    const annMail = mails.find((m) => m.to === 'ann@example.org');
    const french = Buffer.from((await admin.get(`/api/admin/outbox/${annMail.name}`)).data).toString('utf8');
    assert.ok(french.includes('lien masqué : envoyé au membre') && !french.includes(annMail.link));
    await admin.patch('/api/auth/me', { lang: 'en' });
  });

  test('reading the outbox by listed name only', async () => {
    fs.writeFileSync(path.join(svc.dataDir, 'secret.txt'), 'not mail');
    for (const name of ['../selvaro.db', '..%2Fselvaro.db', '..%2F..%2Fetc%2Fpasswd', '%00', '1-a.eml%00.txt', 'secret.txt', '.1-a.eml.tmp', '1-missing.eml']) {
      const res = await admin.get(`/api/admin/outbox/${name}`);
      assert.ok([400, 404].includes(res.status), `${name} → ${res.status}`);
      assert.ok(typeof res.data.error === 'string', `${name} answers an error, not a file`);
    }
  });

  test('bans, roles and the last administrator', async () => {
    const set = (client, id, json) => client.patch(`/api/admin/users/${id}`, json);
    // Banning is immediate: the member's next call says the account is suspended.
    assert.equal((await set(admin, bob.user.id, { banned: true })).data.banned, true);
    const suspended = await bob.get('/api/auth/me');
    assert.deepEqual([suspended.status, suspended.data.banned], [403, true]);
    assert.equal((await set(admin, bob.user.id, { role: 'admin' })).status, 409, 'a banned member is not promoted');
    assert.equal((await set(admin, bob.user.id, { banned: false })).data.banned, false);
    assert.equal((await bob.get('/api/auth/me')).status, 200);

    const refused = [
      [admin.user.id, { banned: true }, 403, 'an administrator bans themself'],
      [admin.user.id, { role: 'member' }, 403, 'the only administrator demotes themself'],
      ['nobody', { banned: true }, 404, 'unknown user'],
      [bob.user.id, {}, 400, 'empty change'],
      [bob.user.id, { role: 'owner' }, 400, 'unknown role'],
      [bob.user.id, { banned: 'yes' }, 400, 'not a boolean'],
    ];
    for (const [id, json, status, why] of refused) assert.equal((await set(admin, id, json)).status, status, why);
    const last = await admin.delete('/api/auth/me');
    assert.equal(last.status, 409, 'the only administrator cannot leave');
    assert.equal((await admin.get('/api/auth/me')).data.role, 'admin', 'still there and still signed in');

    // With a second administrator, either may demote the other, but not the last one.
    assert.equal((await set(admin, ann.user.id, { role: 'admin' })).data.role, 'admin');
    assert.equal((await set(ann, admin.user.id, { banned: true })).status, 403, 'administrators cannot be banned');
    assert.equal((await set(ann, admin.user.id, { role: 'member' })).data.role, 'member');
    assert.equal((await admin.get('/api/admin/users')).status, 403, 'the demoted lose the panel at once');
    assert.equal((await ann.delete('/api/auth/me')).status, 409);
    assert.equal((await set(ann, admin.user.id, { role: 'admin' })).data.role, 'admin');
    const users = (await admin.get('/api/admin/users')).data;
    assert.deepEqual(users.map((u) => [u.email, u.role]), [
      ['admin@example.org', 'admin'], ['ann@example.org', 'admin'], ['bob@example.org', 'member'],
    ]);
    assert.equal((await set(admin, ann.user.id, { role: 'member' })).status, 200);
  });

  test('renaming and merging artists across songs', async () => {
    await addSong(svc, { title: 'One', artist: 'hillsong' });
    await addSong(svc, { title: 'Two', artist: 'hillsong' });
    await addSong(svc, { title: 'Three', artist: 'Hillsong Worship' });
    const before = (await admin.get('/api/songs')).headers.get('etag');

    const renamed = await admin.patch('/api/admin/artists', { from: 'hillsong', to: '  Hillsong Worship ' });
    assert.deepEqual(renamed.data, { renamed: 2, name: 'Hillsong Worship' });
    const artists = (await admin.get('/api/admin/artists')).data;
    assert.deepEqual(artists.find((a) => a.name === 'Hillsong Worship'), { name: 'Hillsong Worship', songs: 3 }, 'merged');
    assert.ok(!artists.some((a) => a.name === 'hillsong'));
    const list = await admin.get('/api/songs');
    assert.notEqual(list.headers.get('etag'), before, 'the catalogue version moved');
    assert.deepEqual(list.data.filter((s) => ['One', 'Two', 'Three'].includes(s.title)).map((s) => s.artist), Array(3).fill('Hillsong Worship'));

    const refused = [
      [{ from: 'Hillsong Worship', to: '   ' }, 400],
      [{ from: 'Hillsong Worship', to: 'x'.repeat(500) }, 400],
      [{ from: 'Hillsong Worship', to: 'Line\nbreak' }, 400],
      [{ from: 'Nobody at all', to: 'Someone' }, 404],
      [{ from: 'Hillsong Worship' }, 400],
    ];
    for (const [json, status] of refused) assert.equal((await admin.patch('/api/admin/artists', json)).status, status, JSON.stringify(json).slice(0, 60));
    assert.equal((await admin.get('/api/admin/artists')).data.find((a) => a.name === 'Hillsong Worship').songs, 3, 'nothing half-changed');
  });
});
