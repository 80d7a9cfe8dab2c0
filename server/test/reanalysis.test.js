import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, register, upload, sampleAnalysis } from './helpers.js';

const extended = { ...sampleAnalysis, vocabulary: 'extended', timeSignature: 4, downbeat: 0, alternatives: [] };

describe('re-analysing every uploaded song', () => {
  let svc, admin, member, ids;
  before(async () => {
    svc = await startService();
    admin = await register(svc, 'admin@example.org');
    member = await register(svc, 'member@example.org');
    ids = [];
    for (const title of ['One', 'Two', 'Three', 'Four']) ids.push((await upload(admin, { title, analysis: sampleAnalysis })).data.id);
  });
  after(() => svc.close());

  // Analyses the run's next song as the page does: one whole record, then the state again.
  const analyseNext = async (client, state, analysis = extended) => {
    const res = await client.patch(`/api/songs/${state.next.id}`, { analysis });
    assert.equal(res.status, 200, JSON.stringify(res.data));
    return (await client.get('/api/admin/reanalysis')).data;
  };

  test('a run goes song by song, sets failures aside, survives a restart and closes when nothing is left', async () => {
    assert.deepEqual((await admin.get('/api/admin/reanalysis')).data, { run: null, total: 0, done: 0, failures: [], next: null });
    for (const [method, body] of [['get'], ['post', { vocabulary: 'extended' }], ['delete']]) {
      assert.equal((await member[method]('/api/admin/reanalysis', body)).status, 403, method);
    }
    assert.equal((await admin.post('/api/admin/reanalysis', { vocabulary: 'jazz' })).status, 400);

    const started = await admin.post('/api/admin/reanalysis', { vocabulary: 'extended' });
    assert.equal(started.status, 201);
    let state = started.data;
    assert.deepEqual([state.run.vocabulary, state.run.finishedAt, state.total, state.done], ['extended', null, 4, 0]);
    assert.deepEqual([state.next.id, state.next.title, state.next.audioUrl], [ids[0], 'One', `/audio/${ids[0]}.wav`]);

    // A second page (or a second press) takes up the same run instead of starting another.
    const again = await admin.post('/api/admin/reanalysis', { vocabulary: 'standard' });
    assert.deepEqual([again.status, again.data.run.id, again.data.run.vocabulary], [200, state.run.id, 'extended']);

    state = await analyseNext(admin, state);
    assert.deepEqual([state.done, state.next.id], [1, ids[1]]);
    // Analysed with the other vocabulary since the start is not finished.
    state = await analyseNext(admin, state, { ...extended, vocabulary: 'standard' });
    assert.deepEqual([state.done, state.next.id], [1, ids[1]]);

    const failed = await admin.post('/api/admin/reanalysis/failures', { songId: ids[1], error: 'Unable to decode\u0000 audio data' });
    assert.equal(failed.status, 200);
    state = failed.data;
    assert.deepEqual(state.failures, [{ id: ids[1], title: 'Two', error: 'Unable to decode audio data' }]);
    assert.equal(state.next.id, ids[2]);
    assert.equal((await admin.post('/api/admin/reanalysis/failures', { songId: 'nope', error: 'x' })).status, 404);

    // A song added during the run is analysed as it is uploaded and is not part of the run.
    await upload(admin, { title: 'Late', analysis: extended });
    // The page closed mid-way; the service restarts; the run is taken up where it stood.
    await svc.close();
    svc = await startService({ dataDir: svc.dataDir });
    const signedIn = svc.client();
    assert.equal((await signedIn.post('/api/auth/login', { email: 'admin@example.org', password: 'secret1' })).status, 200);
    state = (await signedIn.get('/api/admin/reanalysis')).data;
    assert.deepEqual([state.total, state.done, state.failures.length, state.next.id], [4, 1, 1, ids[2]]);

    state = await analyseNext(signedIn, state);
    state = await analyseNext(signedIn, state);
    assert.equal(state.next, null);
    assert.equal(typeof state.run.finishedAt, 'number', 'closed once nothing is left');
    assert.deepEqual([state.total, state.done, state.failures.map((f) => f.title)], [4, 3, ['Two']]);
    for (const id of [ids[0], ids[2], ids[3]]) assert.equal((await signedIn.get(`/api/songs/${id}`)).data.vocabulary, 'extended');

    // A new run covers every song again, the one that failed before included.
    const next = await signedIn.post('/api/admin/reanalysis', { vocabulary: 'standard' });
    assert.deepEqual([next.status, next.data.total, next.data.done, next.data.failures, next.data.next.id], [201, 5, 0, [], ids[0]]);
    assert.equal((await signedIn.delete('/api/admin/reanalysis')).data.run.finishedAt !== null, true);
    assert.equal((await signedIn.delete('/api/admin/reanalysis')).status, 404);
  });
});
