import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, register, upload } from './helpers.js';

describe('playlists and notifications', () => {
  let svc, admin, ann, bob, songs;
  before(async () => {
    svc = await startService();
    admin = await register(svc, 'admin@example.org');
    ann = await register(svc, 'ann@example.org');
    bob = await register(svc, 'bob@example.org');
    songs = [];
    for (const title of ['First', 'Second', 'Third']) songs.push((await upload(admin, { title })).data);
  });
  after(() => svc.close());

  test('a member builds playlists in order; another member cannot see or touch them', async () => {
    const created = await ann.post('/api/setlists', { name: '  Sunday service ' });
    assert.equal(created.status, 201);
    assert.deepEqual([created.data.name, created.data.songs], ['Sunday service', []]);
    const id = created.data.id;
    for (const s of [songs[2], songs[0], songs[1], songs[2]]) {
      assert.equal((await ann.post(`/api/setlists/${id}/songs`, { songId: s.id })).status, 200);
    }
    const mine = (await ann.get('/api/setlists')).data;
    assert.equal(mine.length, 1);
    assert.deepEqual(mine[0].songs.map((s) => s.title), ['Third', 'First', 'Second'], 'playlist order, a repeat kept once');
    assert.deepEqual(Object.keys(mine[0].songs[0]).slice(0, 3), ['id', 'title', 'artist']);

    assert.deepEqual((await bob.get('/api/setlists')).data, []);
    const intrusions = [
      ['PATCH', `/api/setlists/${id}`, { name: 'Mine now' }],
      ['DELETE', `/api/setlists/${id}`],
      ['POST', `/api/setlists/${id}/songs`, { songId: songs[0].id }],
      ['DELETE', `/api/setlists/${id}/songs/${songs[0].id}`],
    ];
    for (const [method, url, json] of intrusions) {
      assert.equal((await bob.call(method, url, { json })).status, 404, `${method} ${url}`);
      assert.equal((await svc.client().call(method, url, { json })).status, 401, `visitor ${method} ${url}`);
    }
    assert.deepEqual((await ann.get('/api/setlists')).data, mine, 'untouched by the intrusions');

    const refused = [
      ['POST', '/api/setlists', { name: '   ' }, 400],
      ['POST', '/api/setlists', {}, 400],
      ['POST', `/api/setlists/${id}/songs`, { songId: 'missing' }, 404],
      ['PATCH', '/api/setlists/missing', { name: 'x' }, 404],
    ];
    for (const [method, url, json, status] of refused) {
      assert.equal((await ann.call(method, url, { json })).status, status, `${method} ${url}`);
    }

    const renamed = await ann.patch(`/api/setlists/${id}`, { name: 'Easter' });
    assert.equal(renamed.data.name, 'Easter');
    const removed = await ann.delete(`/api/setlists/${id}/songs/${songs[0].id}`);
    assert.deepEqual(removed.data.songs.map((s) => s.title), ['Third', 'Second']);
    // A deleted song leaves every playlist that held it.
    await admin.delete(`/api/songs/${songs[1].id}`);
    assert.deepEqual((await ann.get('/api/setlists')).data[0].songs.map((s) => s.title), ['Third']);
    assert.equal((await ann.delete(`/api/setlists/${id}`)).status, 200);
    assert.deepEqual((await ann.get('/api/setlists')).data, []);
  });

  test('a new song reaches every member as an unread "song" notification', async () => {
    const before = (await bob.get('/api/notifications')).data;
    assert.equal(before.unread, 3);
    const newest = before.items[0];
    assert.deepEqual(
      { text: newest.text, type: newest.type, link: newest.link, read: newest.read },
      { text: 'New song: Third — Trad.', type: 'song', link: `/song/${songs[2].id}`, read: false },
    );
    assert.equal((await bob.post('/api/notifications/read')).status, 200);
    const after = (await bob.get('/api/notifications')).data;
    assert.equal(after.unread, 0);
    assert.ok(after.items.every((n) => n.read));
    assert.equal((await ann.get('/api/notifications')).data.unread, 3, "reading is each member's own");
    assert.equal((await svc.client().get('/api/notifications')).status, 401);
  });
});
