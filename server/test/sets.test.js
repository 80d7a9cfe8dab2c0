import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import Database from 'better-sqlite3';
import { startService, register, upload, tempDir } from './helpers.js';
import { migrate } from '../db/index.js';

describe('sets', () => {
  let svc, admin, ann, bob, songs;
  before(async () => {
    svc = await startService();
    admin = await register(svc, 'admin@example.org');
    ann = await register(svc, 'ann@example.org');
    bob = await register(svc, 'bob@example.org');
    songs = [];
    for (const title of ['One', 'Two', 'Three']) songs.push((await upload(admin, { title })).data);
  });
  after(() => svc.close());

  const newSet = async (who, name = 'Sunday') => (await who.post('/api/setlists', { name })).data;

  test('a set carries its service time and, per entry, a key, a note and the order', async () => {
    const set = await newSet(ann);
    assert.equal(set.serviceAt, null);
    const entries = [
      { songId: songs[2].id, transpose: -2, note: 'start soft, 2× chorus, end on IV' },
      { songId: songs[0].id, transpose: 11 },
      { songId: songs[2].id, transpose: 0, note: '  <b>reprise</b> ' },
    ];
    const patched = await ann.patch(`/api/setlists/${set.id}`, { name: 'Easter', serviceAt: '2026-04-05T09:30', entries });
    assert.equal(patched.status, 200, JSON.stringify(patched.data));
    const got = (await ann.get(`/api/setlists/${set.id}`)).data;
    assert.equal(got.name, 'Easter');
    assert.equal(got.serviceAt, '2026-04-05T09:30');
    assert.deepEqual(got.entries.map((e) => [e.song.title, e.transpose, e.note]), [
      ['Three', -2, 'start soft, 2× chorus, end on IV'], ['One', 11, ''], ['Three', 0, '<b>reprise</b>'],
    ]);
    assert.deepEqual(got.songs.map((s) => s.title), ['Three', 'One', 'Three']);
    // The whole order at once: reversed, then one entry less.
    const reversed = [...got.entries].reverse().map(({ songId, transpose, note }) => ({ songId, transpose, note }));
    await ann.patch(`/api/setlists/${set.id}`, { entries: reversed.slice(0, 2) });
    assert.deepEqual((await ann.get(`/api/setlists/${set.id}`)).data.entries.map((e) => [e.song.title, e.transpose]), [['Three', 0], ['One', 11]]);
    assert.equal((await ann.patch(`/api/setlists/${set.id}`, { serviceAt: null })).data.serviceAt, null);
    assert.equal((await bob.get(`/api/setlists/${set.id}`)).status, 404, 'rights as playlists');
    assert.equal((await svc.client().get(`/api/setlists/${set.id}`)).status, 401);
  });

  test('refused changes leave the set exactly as it was', async () => {
    const set = await newSet(ann, 'Validation');
    const good = [{ songId: songs[0].id, transpose: 3, note: 'keep' }];
    await ann.patch(`/api/setlists/${set.id}`, { serviceAt: '2026-12-20', entries: good });
    const cases = [
      [{ entries: [{ songId: songs[1].id, transpose: 12 }] }, 400],
      [{ entries: [{ songId: songs[1].id, transpose: -12 }] }, 400],
      [{ entries: [{ songId: songs[1].id, transpose: 1.5 }] }, 400],
      [{ entries: [{ songId: songs[1].id, transpose: '2' }] }, 400],
      [{ entries: [{ songId: songs[1].id, note: 'x'.repeat(501) }] }, 400],
      [{ entries: [{ songId: songs[1].id, note: 'bell\u0007' }] }, 400],
      [{ entries: [{ songId: songs[1].id }, { songId: 'nope' }] }, 404],
      [{ entries: [{ songId: songs[1].id, extra: 1 }] }, 400],
      [{ entries: Array(201).fill({ songId: songs[1].id }) }, 400],
      [{ serviceAt: 'next Sunday' }, 400],
      [{ serviceAt: '2026-02-30' }, 400],
      [{ serviceAt: '2026-12-20T25:00' }, 400],
      [{ serviceAt: 20261220 }, 400],
      [{ name: '  ' }, 400],
      [{ name: 'Renamed', serviceAt: 'garbage' }, 400],
      [{}, 400],
    ];
    for (const [body, status] of cases) {
      assert.equal((await ann.patch(`/api/setlists/${set.id}`, body)).status, status, JSON.stringify(body).slice(0, 80));
    }
    const after = (await ann.get(`/api/setlists/${set.id}`)).data;
    assert.deepEqual([after.name, after.serviceAt, after.entries.map((e) => [e.songId, e.transpose, e.note])],
      ['Validation', '2026-12-20', [[songs[0].id, 3, 'keep']]]);
    for (const ok of ['2026-12-20T09:30:00Z', '2026-12-20T09:30:00.5+01:00']) {
      assert.equal((await ann.patch(`/api/setlists/${set.id}`, { serviceAt: ok })).status, 200, ok);
    }
    assert.equal((await ann.patch(`/api/setlists/${set.id}`, { entries: [{ songId: songs[0].id, note: 'x'.repeat(500) }] })).status, 200);
  });

  test('a deleted song stays in the set as a removed entry; a copy keeps entries but not the link', async () => {
    const doomed = (await upload(admin, { title: 'Doomed' })).data;
    const set = await newSet(ann, 'With a removed song');
    await ann.patch(`/api/setlists/${set.id}`, { entries: [{ songId: doomed.id, transpose: 2 }, { songId: songs[1].id }] });
    await ann.post(`/api/setlists/${set.id}/share`);
    await admin.delete(`/api/songs/${doomed.id}`);
    const got = (await ann.get(`/api/setlists/${set.id}`)).data;
    assert.deepEqual(got.entries.map((e) => [e.songId, e.song?.title ?? null]), [[doomed.id, null], [songs[1].id, 'Two']]);
    assert.deepEqual(got.songs.map((s) => s.title), ['Two']);
    // The removed entry may keep its place when the order is saved again, but cannot come back in elsewhere.
    const order = got.entries.map(({ songId, transpose, note }) => ({ songId, transpose, note })).reverse();
    assert.equal((await ann.patch(`/api/setlists/${set.id}`, { entries: order })).status, 200);
    const other = await newSet(ann, 'Other');
    assert.equal((await ann.patch(`/api/setlists/${other.id}`, { entries: [{ songId: doomed.id }] })).status, 404);

    const copy = await ann.post(`/api/setlists/${set.id}/duplicate`, { name: 'Copy' });
    assert.equal(copy.status, 201);
    assert.deepEqual([copy.data.name, copy.data.shared, copy.data.entries.map((e) => e.songId)], ['Copy', false, order.map((e) => e.songId)]);
    assert.equal((await bob.post(`/api/setlists/${set.id}/duplicate`, {})).status, 404);
  });

  test('a share link reads the set without sign-in until it is revoked; guesses find nothing', async () => {
    const set = await newSet(ann, 'Shared');
    await ann.patch(`/api/setlists/${set.id}`, { serviceAt: '2026-12-20T10:00', entries: [{ songId: songs[0].id, transpose: 2, note: 'loud' }] });
    assert.equal((await bob.post(`/api/setlists/${set.id}/share`)).status, 404, 'only the owner shares');
    const share = (await ann.post(`/api/setlists/${set.id}/share`)).data;
    assert.match(share.token, /^[A-Za-z0-9_-]{43}$/, '256 random bits');
    assert.equal(share.url, `/shared/${share.token}`);
    assert.equal((await ann.get(`/api/setlists/${set.id}`)).data.shared, true);

    const visitor = svc.client();
    const seen = await visitor.get(`/api/shared/${share.token}`);
    assert.equal(seen.status, 200);
    assert.deepEqual(Object.keys(seen.data).sort(), ['entries', 'name', 'serviceAt']);
    assert.deepEqual(seen.data.entries.map((e) => [e.song.title, e.transpose, e.note]), [['One', 2, 'loud']]);
    assert.equal(seen.headers.get('cache-control'), 'no-store');
    assert.equal((await visitor.patch(`/api/setlists/${set.id}`, { name: 'Mine' })).status, 401, 'no edit rights');
    assert.equal((await bob.patch(`/api/setlists/${set.id}`, { name: 'Mine' })).status, 404);

    const hashes = (await svc.app.db.all('SELECT share_hash FROM setlists WHERE share_hash IS NOT NULL')).map((r) => r.share_hash);
    assert.ok(hashes.length >= 1 && !hashes.includes(share.token), 'only the hash is kept');

    // A new link retires the old one; revoking retires both.
    const second = (await ann.post(`/api/setlists/${set.id}/share`)).data;
    assert.notEqual(second.token, share.token);
    const guesses = [share.token, `${second.token.slice(0, -1)}${second.token.endsWith('A') ? 'B' : 'A'}`, 'x', '../setlists', "' OR 1=1 --", 'A'.repeat(43)];
    for (const guess of guesses) {
      const r = await visitor.get(`/api/shared/${encodeURIComponent(guess)}`);
      assert.equal(r.status, 404, guess);
      assert.deepEqual(Object.keys(r.data), ['error']);
    }
    assert.equal((await visitor.get(`/api/shared/${second.token}`)).status, 200);
    assert.equal((await ann.delete(`/api/setlists/${set.id}/share`)).status, 200);
    assert.equal((await visitor.get(`/api/shared/${second.token}`)).status, 404);
    assert.equal((await ann.get(`/api/setlists/${set.id}`)).data.shared, false);
  });
});

test('old playlists become sets: order kept, original key, no note, no date', () => {
  const dir = tempDir();
  const db = new Database(path.join(dir, 'old.db'));
  const migrations = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'db', 'migrations');
  const upTo3 = path.join(dir, 'm');
  fs.mkdirSync(upTo3);
  for (const f of fs.readdirSync(migrations).filter((f) => parseInt(f, 10) <= 3)) fs.copyFileSync(path.join(migrations, f), path.join(upTo3, f));
  migrate(db, upTo3);
  db.exec(`INSERT INTO users (id, email, name, password_hash, created_at) VALUES ('u1', 'a@b.c', 'A', 'x', 0);
    INSERT INTO songs (id, title, artist, beats, chords, chord_set, created_at, updated_at) VALUES
      ('s1', 'One', '', '[]', '[]', '[]', 0, 0), ('s2', 'Two', '', '[]', '[]', '[]', 0, 0);
    INSERT INTO setlists (id, user_id, name, created_at) VALUES ('p1', 'u1', 'Old', 0), ('p2', 'u1', 'Empty', 0);
    INSERT INTO setlist_songs (setlist_id, song_id, position) VALUES ('p1', 's2', 4), ('p1', 's1', 9);`);
  migrate(db, migrations);
  assert.deepEqual(db.prepare('SELECT setlist_id, position, song_id, transpose, note FROM setlist_entries ORDER BY setlist_id, position').all(), [
    { setlist_id: 'p1', position: 0, song_id: 's2', transpose: 0, note: '' },
    { setlist_id: 'p1', position: 1, song_id: 's1', transpose: 0, note: '' },
  ]);
  assert.deepEqual(db.prepare('SELECT id, service_at, share_hash FROM setlists ORDER BY id').all(), [
    { id: 'p1', service_at: null, share_hash: null }, { id: 'p2', service_at: null, share_hash: null },
  ]);
  db.close();
});

describe('section names', () => {
  let svc, admin, member, song;
  before(async () => {
    svc = await startService();
    admin = await register(svc, 'admin@example.org');
    member = await register(svc, 'member@example.org');
    song = (await upload(admin, { title: 'Named' })).data;
  });
  after(() => svc.close());

  test('administrators name sections by letter; names are plain, short text', async () => {
    assert.deepEqual(song.sectionNames, {});
    const named = await admin.patch(`/api/songs/${song.id}`, { sectionNames: { A: ' Verse ', B: '<i>Chorus</i>' } });
    assert.equal(named.status, 200);
    assert.deepEqual(named.data.sectionNames, { A: 'Verse', B: '<i>Chorus</i>' });
    assert.deepEqual((await admin.patch(`/api/songs/${song.id}`, { sectionNames: { B: '', C: 'Bridge' } })).data.sectionNames, { A: 'Verse', C: 'Bridge' });
    for (const [who, body, status] of [
      [member, { sectionNames: { A: 'Mine' } }, 403],
      [admin, { sectionNames: { a: 'x' } }, 400],
      [admin, { sectionNames: { A: 'x'.repeat(41) } }, 400],
      [admin, { sectionNames: { A: 3 } }, 400],
      [admin, { sectionNames: { A: 'Verse\u0007' } }, 400],
    ]) {
      assert.equal((await who.patch(`/api/songs/${song.id}`, body)).status, status, JSON.stringify(body));
    }
    assert.deepEqual((await member.get(`/api/songs/${song.id}`)).data.sectionNames, { A: 'Verse', C: 'Bridge' });
  });
});
