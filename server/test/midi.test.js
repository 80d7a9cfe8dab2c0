// The MIDI export read back by a reader of its own: each beat on a quarter-note line, the first
// beat in bar 1, the song's bars on bar lines after it, and every chord at the recording's time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildMidi, buildSteadyMidi, TICKS_PER_QUARTER } from '../songs/midi.js';
import { readMidi } from './midi-reader.js';

const Q = TICKS_PER_QUARTER;
const steady = (first, gap, n) => Array.from({ length: n }, (_, i) => Math.round((first + i * gap) * 1000) / 1000);
// A played performance: the beat drifts and pushes, as a live band does.
const played = [0.443, 1.07, 1.66, 2.31, 2.9, 3.55, 4.12, 4.8, 5.37, 6.01, 6.6, 7.27];

for (const [what, beats, bpm] of [
  ['a lead-in of 0.2 s at 100 BPM', steady(0.2, 0.6, 12), 100],
  ['a first beat at 0', steady(0, 0.5, 12), 120],
  ['a played performance with drifting beats', played, 96],
  ['a lead-in longer than one tempo event can hold', steady(20.5, 0.75, 12), 80],
  ['two beats at the same time', [0.3, 0.3, 0.9, 1.5, 2.1, 2.7, 3.3, 3.9, 4.5, 5.1, 5.7, 6.3], 100],
]) {
  test(`MIDI grid: ${what}`, () => {
    const chords = ['C', 'C', 'Am', 'Am', 'N.C.', 'F', 'F', 'G', 'G', 'G', 'C', 'C'];
    const midi = readMidi(buildMidi({ title: 'Grid', bpm, beats, chords }));
    assert.equal(midi.unclosed, 0);
    // One chord per run, each note starting and ending on a quarter-note line.
    const starts = [...new Set(midi.notes.map((n) => n.startTick))].sort((a, b) => a - b);
    assert.equal(starts.length, 5);
    for (const n of midi.notes) assert.ok(n.startTick % Q === 0 && n.endTick % Q === 0, `tick ${n.startTick}–${n.endTick} off the grid`);
    // The first chord is on bar 1; four beats later a new bar begins.
    const first = midi.barOf(starts[0]);
    assert.equal(first.bar, 1);
    assert.deepEqual(midi.barOf(starts[0] + 4 * Q), { bar: 2, beat: 1 });
    assert.deepEqual(midi.barOf(starts[0] + 8 * Q), { bar: 3, beat: 1 });
    // Every chord sounds at the recording's time of its beat, within a millisecond.
    const runStarts = [0, 2, 5, 7, 10];
    const seconds = [...new Set(midi.notes.map((n) => n.start.toFixed(6)))].map(Number).sort((a, b) => a - b);
    runStarts.forEach((b, k) => assert.ok(Math.abs(seconds[k] - beats[b]) < 0.001, `chord ${k} at ${seconds[k]} s, beat at ${beats[b]} s`));
    // Each run ends where the next chord (or no chord) begins.
    const am = midi.notes.find((n) => n.note === 57);
    assert.ok(Math.abs(am.end - beats[4]) < 0.001);
  });
}

// The steady file: what a score shows. One tempo, the song's metre from bar 1, each chord on the
// beat line where it changes, the first bar whole, however the band pushed and dragged.
test('MIDI steady tempo: one tempo, the metre from the start, chords on the beats, a whole first bar', () => {
  const chords = ['C', 'C', 'C', 'Am', 'Am', 'Am', 'F', 'F', 'F', 'G', 'G', 'G'];
  for (const [what, beats, bpm, bar, firstDownbeat, firstBeatAt] of [
    ['a played performance in 3/4', played, 96, 3, 0, { bar: 1, beat: 1 }],
    ['a lead-in of 20.5 s', steady(20.5, 0.75, 12), 80, 4, 0, { bar: 1, beat: 1 }],
    ['a pick-up of one beat in 4/4', steady(0.4, 0.5, 12), 120, 4, 1, { bar: 1, beat: 4 }],
  ]) {
    const midi = readMidi(buildSteadyMidi({ title: 'Steady', bpm, beats, chords, beatsPerBar: bar, firstDownbeat }));
    assert.equal(midi.unclosed, 0, what);
    assert.deepEqual(midi.tempos.map((e) => [e.tick, e.usPerQuarter]), [[0, Math.round(60e6 / bpm)]], what);
    assert.deepEqual(midi.metres.map((m) => [m.tick, m.numerator, m.denominator]), [[0, bar, 4]], what);
    const starts = [...new Set(midi.notes.map((n) => n.startTick))].sort((a, b) => a - b);
    assert.equal(starts.length, 4, what);
    assert.deepEqual(midi.barOf(starts[0]), firstBeatAt, what);
    // Runs of three beats: each chord starts three quarters after the one before.
    starts.forEach((s, k) => assert.equal(s - starts[0], 3 * k * Q, what));
    // At the song's tempo, whatever the recording's timing.
    const seconds = [...new Set(midi.notes.map((n) => n.start))].sort((a, b) => a - b);
    assert.ok(Math.abs(seconds[1] - seconds[0] - (3 * 60) / bpm) < 1e-6, what);
  }
});

// A pick-up in the file that follows the recording: the beats before the first downbeat close
// bar 1, so the song's downbeat (and every fourth beat after it) starts a bar.
test('MIDI grid: a pick-up of one beat puts the first downbeat on bar 2', () => {
  const beats = steady(0.4, 0.5, 12);
  const chords = ['G', 'C', 'C', 'C', 'C', 'F', 'F', 'F', 'F', 'G', 'G', 'G'];
  const midi = readMidi(buildMidi({ title: 'Pick-up', bpm: 120, beats, chords, beatsPerBar: 4, firstDownbeat: 1 }));
  assert.equal(midi.unclosed, 0);
  const starts = [...new Set(midi.notes.map((n) => n.startTick))].sort((a, b) => a - b);
  assert.deepEqual(starts.slice(1).map((t) => midi.barOf(t)), [{ bar: 2, beat: 1 }, { bar: 3, beat: 1 }, { bar: 4, beat: 1 }]);
  const seconds = [...new Set(midi.notes.map((n) => n.start.toFixed(6)))].map(Number).sort((a, b) => a - b);
  [0, 1, 5, 9].forEach((b, k) => assert.ok(Math.abs(seconds[k] - beats[b]) < 0.001, `chord ${k} at ${seconds[k]} s`));
});
