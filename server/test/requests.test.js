import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, register } from './helpers.js';

describe('song requests', () => {
  let svc, admin, ann, bob;
  before(async () => {
    svc = await startService();
    admin = await register(svc, 'admin@example.org', { name: 'Admin' });
    ann = await register(svc, 'ann@example.org', { name: 'Ann' });
    bob = await register(svc, 'bob@example.org', { name: 'Bob' });
  });
  after(() => svc.close());

  const send = (client, fields) => client.post('/api/requests', fields);

  test('members see their own requests, administrators see all with names, newest first', async () => {
    const first = await send(ann, { title: '  Way Maker ', artist: 'Sinach', link: 'javascript:alert(1)', note: '<b>key of E</b>' });
    assert.equal(first.status, 201);
    assert.deepEqual(
      [first.data.title, first.data.artist, first.data.link, first.data.note, first.data.status, first.data.userName],
      ['Way Maker', 'Sinach', 'javascript:alert(1)', '<b>key of E</b>', 'pending', 'Ann'],
      'stored as typed, trimmed',
    );
    assert.equal(typeof first.data.createdAt, 'number');
    await send(bob, { title: 'Goodness of God' });
    await send(ann, { title: 'Oceans' });

    assert.deepEqual((await ann.get('/api/requests')).data.map((r) => r.title), ['Oceans', 'Way Maker']);
    assert.deepEqual((await bob.get('/api/requests')).data.map((r) => r.title), ['Goodness of God']);
    const all = (await admin.get('/api/requests')).data;
    assert.deepEqual(all.map((r) => `${r.title}/${r.userName}`), ['Oceans/Ann', 'Goodness of God/Bob', 'Way Maker/Ann']);
    assert.equal((await svc.client().get('/api/requests')).status, 401);
  });

  test('bad requests are refused with a clear message and store nothing', async () => {
    const before = (await admin.get('/api/requests')).data.length;
    const cases = [
      [{}, 400, /title/],
      [{ title: '    ' }, 400, /title/],
      [{ title: 'x'.repeat(201) }, 400, /200 characters/],
      [{ title: 'Ok', artist: 'a'.repeat(201) }, 400, /artist is limited/],
      [{ title: 'Ok', link: 'h'.repeat(501) }, 400, /link is limited/],
      [{ title: 'Ok', note: 'n'.repeat(1001) }, 400, /note is limited/],
      [{ title: 42 }, 400, /Invalid request/],
      [{ title: 'Ok', extra: 1 }, 400, /Invalid request/],
    ];
    for (const [body, status, message] of cases) {
      const res = await send(ann, body);
      assert.equal(res.status, status, JSON.stringify(body).slice(0, 60));
      assert.match(res.data.error, message);
    }
    assert.equal((await send(svc.client(), { title: 'Anon' })).status, 401);
    assert.equal((await admin.get('/api/requests')).data.length, before);
    assert.equal((await send(ann, { title: 'x'.repeat(200) })).status, 201, '200 characters are allowed');
  });

  test('every state change: allowed moves notify the member, others are refused and change nothing', async () => {
    const make = async (title) => (await send(bob, { title })).data.id;
    const patch = (client, id, status) => client.patch(`/api/requests/${id}`, { status });
    const unread = async () => (await bob.get('/api/notifications')).data;

    const a = await make('Approve then add');
    const r = await make('Reject me');
    // [request, status sent, expected answer]
    const steps = [
      [a, 'added', 409],
      [a, 'pending', 409],
      [a, 'approved', 200],
      [a, 'approved', 409],
      [a, 'rejected', 409],
      [a, 'pending', 409],
      [a, 'added', 200],
      [a, 'approved', 409],
      [a, 'rejected', 409],
      [r, 'rejected', 200],
      [r, 'approved', 409],
      [r, 'added', 409],
      [r, 'pending', 409],
    ];
    let notices = (await unread()).items.length;
    for (const [id, status, expected] of steps) {
      const res = await patch(admin, id, status);
      assert.equal(res.status, expected, `${id} → ${status}`);
      if (expected === 409) assert.match(res.data.error, /request/);
      if (expected === 200) {
        assert.equal(res.data.status, status);
        notices += 1;
      }
      assert.equal((await unread()).items.length, notices, 'one notice per accepted change, none for a refusal');
    }
    const news = (await unread()).items;
    assert.deepEqual(news.slice(0, 3).map((n) => n.text), [
      'Your request “Reject me” was declined.',
      'Your request “Approve then add” was added to the catalogue.',
      'Your request “Approve then add” was approved.',
    ]);
    assert.deepEqual([news[0].type, news[0].link, news[0].read], ['request', '/requests', false]);
    assert.deepEqual((await bob.get('/api/requests')).data.filter((x) => [a, r].includes(x.id)).map((x) => x.status), ['rejected', 'added']);

    const p = await make('Still pending');
    const refused = [
      [bob, p, { status: 'approved' }, 403],
      [svc.client(), p, { status: 'approved' }, 401],
      [admin, p, { status: 'done' }, 400],
      [admin, p, {}, 400],
      [admin, 999999, { status: 'approved' }, 404],
      [admin, 'abc', { status: 'approved' }, 400],
    ];
    for (const [client, id, body, status] of refused) {
      const res = await client.patch(`/api/requests/${id}`, body);
      assert.equal(res.status, status, `${id} ${JSON.stringify(body)}`);
      assert.equal(typeof res.data.error, 'string');
    }
    assert.equal((await bob.get('/api/requests')).data.find((x) => x.id === p).status, 'pending');
  });

  test('the notice is written in the member\'s language', async () => {
    const fr = await register(svc, 'claire@example.org', { name: 'Claire' });
    await fr.patch('/api/auth/me', { lang: 'fr' });
    const id = (await send(fr, { title: 'Oceans' })).data.id;
    await admin.patch(`/api/requests/${id}`, { status: 'approved' });
    assert.equal((await fr.get('/api/notifications')).data.items[0].text, 'Votre demande « Oceans » a été approuvée.');
  });

  test('a member sending requests in a loop is slowed down', async () => {
    const eve = await register(svc, 'eve@example.org');
    const statuses = [];
    for (let i = 0; i < 12; i++) statuses.push((await send(eve, { title: `Song ${i}` })).status);
    assert.deepEqual(statuses, [...Array(10).fill(201), 429, 429]);
    assert.equal((await eve.get('/api/requests')).data.length, 10);
  });
});
