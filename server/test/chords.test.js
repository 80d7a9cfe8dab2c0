// The chord symbols the service stores: slash basses kept, odd ones refused, and the MIDI export
// playing the bass below the chord.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseChord, isChordSymbol } from '../songs/chords.js';
import { checkAnalysis, AnalysisError } from '../songs/analysis.js';
import { chordNotes } from '../songs/midi.js';
import { QUALITIES, ROOTS } from '../../engine/js/chords.js';

test('chord symbols with and without a bass', () => {
  for (const [symbol, root, bass] of [
    ['G', 7, null], ['G/B', 7, 11], ['Dm7/C', 2, 0], ['Bbmaj7/Ab', 10, 8], ['D/F#', 2, 6], ['C/C', 0, null],
  ]) {
    const chord = parseChord(symbol);
    assert.equal(chord?.root, root, symbol);
    assert.equal(chord.bass, bass, symbol);
  }
  for (const odd of ['C/H', 'C/', '/G', 'C/E/G', 'C/e', 'Cm9/G', 'G/B ', 'N.C./C', 'C/'.padEnd(40, 'G')]) {
    assert.equal(isChordSymbol(odd), false, odd);
  }
  assert.equal(isChordSymbol('N.C.'), true);
});

test('every chord of the shared vocabulary is stored, over every bass, and nothing spelled outside it', () => {
  for (const [name, pc] of ROOTS) {
    for (const quality of Object.keys(QUALITIES)) {
      for (const bass of ['', '/E', '/Bb']) {
        const chord = parseChord(`${name}${quality}${bass}`);
        assert.equal(chord?.root, pc, `${name}${quality}${bass}`);
      }
    }
  }
  for (const outside of ['Cb', 'E#m', 'Fbmaj7', 'B#7', 'G/Cb', 'Cmaj9', 'Cmin']) assert.equal(isChordSymbol(outside), false, outside);
  // The ninth of add9 sounds above the octave.
  assert.deepEqual(chordNotes('Cadd9'), [60, 64, 67, 74]);
});

test('an analysis with slash chords is stored as sent, an odd bass refused with its place', () => {
  const record = { bpm: 90, key: 'G', duration: 4, beats: [0.5, 1.2, 1.9], chords: ['G', 'D/F#', 'Em'] };
  assert.deepEqual(checkAnalysis(record).chords, ['G', 'D/F#', 'Em']);
  assert.throws(() => checkAnalysis({ ...record, chords: ['G', 'D/H', 'Em'] }),
    (e) => e instanceof AnalysisError && /chord 1 is not a chord symbol/.test(e.message));
});

test('the MIDI chord sounds its bass in the octave below', () => {
  assert.deepEqual(chordNotes('G'), [55, 59, 62]);
  assert.deepEqual(chordNotes('D/F#'), [42, 62, 66, 69]);
  assert.deepEqual(chordNotes('C/H'), []);
});
