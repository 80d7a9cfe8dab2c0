import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, register, upload, sampleAnalysis } from './helpers.js';
import { readMidi } from './midi-reader.js';

// As the engine writes it: three beats to the bar, the bar starting on the third beat, one list
// of alternatives per run of equal chords.
const waltz = {
  bpm: 120, key: 'Bb', duration: 4, vocabulary: 'extended', timeSignature: 3, downbeat: 2, noMusic: false,
  beats: [0.5, 1, 1.5, 2, 2.5, 3],
  chords: ['Bb', 'Bb', 'F/A', 'F/A', 'Gm7', 'Gm7'],
  alternatives: [
    [{ label: 'Bbmaj7', score: 0.61234 }, { label: 'Dm', score: 0.4 }],
    [{ label: 'F', score: 0.7 }],
    [],
  ],
};

describe('the meter, first downbeat and alternatives of an analysis', () => {
  let svc, admin, member;
  before(async () => {
    svc = await startService();
    admin = await register(svc, 'admin@example.org');
    member = await register(svc, 'member@example.org');
  });
  after(() => svc.close());

  test('stored from an upload and read back; a record without them reads 4/4, downbeat 0, no alternatives', async () => {
    const up = await upload(admin, { title: 'Waltz', analysis: waltz });
    assert.equal(up.status, 201, JSON.stringify(up.data));
    const full = (await member.get(`/api/songs/${up.data.id}`)).data;
    assert.deepEqual(
      [full.timeSignature, full.timeSig, full.downbeat, full.vocabulary, full.alternatives],
      ['3/4', '3/4', 2, 'extended', [[{ label: 'Bbmaj7', score: 0.612 }, { label: 'Dm', score: 0.4 }], [{ label: 'F', score: 0.7 }], []]],
    );
    assert.equal(typeof full.analyzedAt, 'number');

    const old = (await upload(admin, { title: 'Plain', analysis: sampleAnalysis })).data;
    assert.deepEqual([old.timeSignature, old.downbeat, old.alternatives, old.vocabulary], ['4/4', 0, [], undefined]);

    // Six beats to the bar is 6/8; a first downbeat past the first bar is the same grid.
    const sixEight = { ...waltz, timeSignature: 6, downbeat: 3, alternatives: [] };
    const patched = await admin.patch(`/api/songs/${old.id}`, { analysis: sixEight });
    assert.deepEqual([patched.data.timeSignature, patched.data.downbeat, patched.data.vocabulary], ['6/8', 3, 'extended']);
    const late = await admin.patch(`/api/songs/${old.id}`, { analysis: { ...waltz, downbeat: 4 } });
    assert.deepEqual([late.data.timeSignature, late.data.downbeat], ['3/4', 1]);
  });

  test('odd records are refused with a message, by upload and by patch alike, and change nothing', async () => {
    const song = (await upload(admin, { title: 'Target', analysis: waltz })).data;
    const alt = (label, score = 0.5) => ({ ...waltz, alternatives: [[{ label, score }], [], []] });
    const refused = [
      ['five beats to the bar', { ...waltz, timeSignature: 5 }, /timeSignature/],
      ['a meter of fifths', { ...waltz, timeSignature: '3/5' }, /timeSignature/],
      ['a negative downbeat', { ...waltz, downbeat: -1 }, /downbeat/],
      ['a downbeat between beats', { ...waltz, downbeat: 1.5 }, /downbeat/],
      ['a downbeat past the last beat', { ...waltz, downbeat: 6 }, /downbeat/],
      ['an unknown vocabulary', { ...waltz, vocabulary: 'jazz' }, /vocabulary/],
      ['a list per beat, not per run', { ...waltz, alternatives: waltz.beats.map(() => []) }, /6 lists but the chords have 3 runs/],
      ['four alternatives', { ...waltz, alternatives: [[1, 2, 3, 4].map(() => ({ label: 'C', score: 0.1 })), [], []] }, /at most 3/],
      ['a bass that is no note', alt('C/H'), /"C\/H"/],
      ['a slash without a bass', alt('C/'), /"C\/"/],
      ['a bass without a chord', alt('/G'), /"\/G"/],
      ['two basses', alt('C/E/G'), /"C\/E\/G"/],
      ['no chord as an alternative', alt('N.C.'), /not a chord symbol/],
      ['a score as text', alt('C', '0.5'), /score/],
      ['a chord with two basses', { ...waltz, chords: ['Bb', 'Bb', 'F/A/C', 'F/A/C', 'Gm7', 'Gm7'] }, /chord 2/],
    ];
    for (const [what, analysis, message] of refused) {
      const patched = await admin.patch(`/api/songs/${song.id}`, { analysis });
      assert.equal(patched.status, 400, what);
      const uploaded = await upload(admin, { title: what, analysis });
      assert.equal(uploaded.status, 400, what);
      // The schema stops some by type before the checks; the checks' own words where they speak.
      if (!/must be (number|integer|string|array|object)/.test(uploaded.data.error)) assert.match(uploaded.data.error, message, what);
    }
    const after = (await member.get(`/api/songs/${song.id}`)).data;
    assert.deepEqual([after.chords, after.downbeat, after.alternatives.length], [waltz.chords, 2, 3]);
    assert.ok(!(await member.get('/api/songs')).data.some((s) => refused.some(([what]) => s.title === what)));
  });

  test('a chord edit keeps each run\'s alternatives with the beats they were found on', async () => {
    const song = (await upload(admin, { title: 'Edited', analysis: waltz })).data;
    // Splitting the first run: both halves keep its list; the later runs keep theirs.
    const split = await admin.patch(`/api/songs/${song.id}`, { edit: { from: 1, to: 1, label: 'Dm' } });
    assert.deepEqual(split.data.chords, ['Bb', 'Dm', 'F/A', 'F/A', 'Gm7', 'Gm7']);
    assert.deepEqual(split.data.alternatives.map((l) => l.map((c) => c.label)), [['Bbmaj7', 'Dm'], ['Bbmaj7', 'Dm'], ['F'], []]);
    // Joining runs: the joined run keeps the list of the run it starts in.
    const joined = await admin.patch(`/api/songs/${song.id}`, { edit: { from: 1, to: 5, label: 'Bb' } });
    assert.deepEqual(joined.data.alternatives.map((l) => l.map((c) => c.label)), [['Bbmaj7', 'Dm']]);
  });

  test('an administrator corrects the meter and the first downbeat within the bar', async () => {
    const song = (await upload(admin, { title: 'Corrected', analysis: waltz })).data;
    const cases = [
      [{ downbeat: 1 }, 200, ['3/4', 1]],
      [{ downbeat: 3 }, 400, ['3/4', 1]], // past a bar of three
      [{ downbeat: -1 }, 400, ['3/4', 1]],
      [{ downbeat: 0.5 }, 400, ['3/4', 1]],
      [{ timeSignature: '4/4', downbeat: 3 }, 200, ['4/4', 3]],
      // A shorter bar keeps the first downbeat, counted within it.
      [{ timeSignature: '3/4' }, 200, ['3/4', 0]],
      [{ timeSignature: '6/8', downbeat: 5 }, 200, ['6/8', 5]],
    ];
    for (const [body, status, [meter, downbeat]] of cases) {
      const res = await admin.patch(`/api/songs/${song.id}`, body);
      assert.equal(res.status, status, `${JSON.stringify(body)}: ${JSON.stringify(res.data)}`);
      const full = (await member.get(`/api/songs/${song.id}`)).data;
      assert.deepEqual([full.timeSignature, full.downbeat], [meter, downbeat], JSON.stringify(body));
    }
    assert.equal((await member.patch(`/api/songs/${song.id}`, { downbeat: 0 })).status, 403);
    // The steady MIDI file starts its bars where the song's do: 6/8 from the sixth beat leaves
    // five beats as a pick-up, after one beat's rest.
    const steady = readMidi(await (await member.call('GET', `/api/songs/${song.id}/midi?mode=steady`, { raw: true })).arrayBuffer());
    assert.equal(Math.min(...steady.notes.map((n) => n.start)).toFixed(3), '0.500');
    // The next analysis stands over the correction.
    const again = await admin.patch(`/api/songs/${song.id}`, { analysis: waltz });
    assert.deepEqual([again.data.timeSignature, again.data.downbeat], ['3/4', 2]);
  });
});
