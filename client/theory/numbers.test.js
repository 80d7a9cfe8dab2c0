import { describe, it, expect } from 'vitest';
import { chordNumber, bassOf, referenceOf, normalizeStyle } from './numbers.js';
import { transpose } from './symbols.js';

describe('chordNumber', () => {
  it.each([
    // major keys, sharp and flat
    ['G', 'G', '1', 'I'],
    ['Am', 'G', '2m', 'ii'],
    ['Bm7', 'G', '3m7', 'iii7'],
    ['Cmaj7', 'G', '4maj7', 'IVmaj7'],
    ['D7', 'G', '57', 'V7'],
    ['Dsus4', 'G', '5sus', 'Vsus4'],
    ['F', 'G', 'b7', 'bVII'],
    ['F#dim', 'G', '7°', 'vii°'],
    ['F#m7b5', 'G', '7ø', 'viiø7'],
    ['Eb', 'Bb', '4', 'IV'],
    ['Ab', 'Bb', 'b7', 'bVII'],
    ['Gm', 'Bb', '6m', 'vi'],
    ['Db', 'Bb', 'b3', 'bIII'],
    ['A', 'Bb', '7', 'VII'], ['A#', 'Bb', '1', 'I'],
    ['Gb', 'Db', '4', 'IV'],
    ['E', 'C', '3', 'III'],
    ['D', 'C', '2', 'II'],
    ['Caug', 'C', '1+', 'I+'],
    ['Cadd9', 'C', '1add9', 'Iadd9'],
    ['Am6', 'C', '6m6', 'vi6'],
    ['F#', 'C', '#4', '#IV'],
    // slash basses
    ['D/F#', 'G', '5/7', 'V/VII'],
    ['C/E', 'C', '1/3', 'I/III'],
    ['F/G', 'C', '4/5', 'IV/V'],
    ['Bb/D', 'F', '4/6', 'IV/VI'],
    ['G/G', 'G', '1', 'I'],
    // minor keys: Nashville from the relative major, Roman from the minor tonic
    ['Am', 'Am', '6m', 'i'],
    ['Dm', 'Am', '2m', 'iv'],
    ['E7', 'Am', '37', 'V7'],
    ['F', 'Am', '4', 'bVI'],
    ['G', 'Am', '5', 'bVII'],
    ['C', 'Am', '1', 'bIII'],
    ['Bbm', 'Ebm', '3m', 'v'],
    ['Cm', 'Cm', '6m', 'i'],
    ['Ab/C', 'Cm', '4/6', 'bVI/I'],
  ])('%s in %s → %s, %s', (chord, key, nash, rom) => {
    expect(chordNumber(chord, key, 'nashville')).toBe(nash);
    expect(chordNumber(chord, key, 'roman')).toBe(rom);
  });

  it.each([
    ['N.C.', 'G', 'nashville', 'N.C.'],
    ['', 'G', 'roman', 'N.C.'],
    ['X', 'G', 'nashville', 'X'],
    ['G', '', 'nashville', 'G'],
    ['G', 'H', 'roman', 'G'],
    ['D/F#', 'G', 'letters', 'D/F#'],
    ['G', 'G', 'unknown', 'G'],
  ])('leaves %j in %j (%s) as %j', (chord, key, style, want) => {
    expect(chordNumber(chord, key, style)).toBe(want);
  });

  it('does not move when chords and key are transposed together', () => {
    const chart = ['G', 'D/F#', 'Em7', 'Cmaj7', 'Am', 'D7'];
    const numbers = chart.map((c) => chordNumber(c, 'G', 'nashville'));
    for (let s = -5; s <= 6; s++) {
      const move = (c) => c.split('/').map((part) => transpose(part, s, true)).join('/');
      const moved = chart.map((c) => chordNumber(move(c), transpose('G', s, true), 'nashville'));
      expect(moved).toEqual(numbers);
    }
  });
});

describe('helpers', () => {
  it('reads slash basses and the reference', () => {
    expect([bassOf('D/F#'), bassOf('Bb/Ab'), bassOf('C'), bassOf('N.C.'), bassOf('C/H')]).toEqual([6, 8, null, null, null]);
    expect([referenceOf('Am', 'nashville'), referenceOf('Am', 'roman'), referenceOf('x', 'roman')]).toEqual([0, 9, null]);
    expect([normalizeStyle('roman'), normalizeStyle('<b>'), normalizeStyle(undefined)]).toEqual(['roman', 'letters', 'letters']);
  });
});
