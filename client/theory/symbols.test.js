import { describe, it, expect } from 'vitest';
import {
  parse, transpose, simplify, tones, chordColor, format, name, keyPrefersFlat, QUALITY_LIST, QUALITIES,
  normalizeChord, distinctChords, songDifficulty, difficultyShort,
} from './symbols.js';
import { solfegeNote, chordLabel, keyLabel, keyShortLabel } from './labels.js';

describe('parse', () => {
  it.each([
    [' Bbm7 ', { root: 10, quality: 'm7' }],
    ['D/F#', { root: 2, quality: '' }],
    ['Am9', { root: 9, quality: '' }],
    ['CM7', { root: 0, quality: '' }],
    ['Cmin', { root: 0, quality: '' }],
    ['F#m7b5', { root: 6, quality: 'm7b5' }],
    ['Gbadd9', { root: 6, quality: 'add9' }],
    ['c', null], ['Cb', null], ['E#m', null], ['B#', null], ['H', null],
    ['NC', null], ['N.C.', null], ['', null], ['   ', null], [undefined, null], [null, null], [7, null],
  ])('%j → %j', (symbol, want) => {
    expect(parse(symbol)).toEqual(want);
  });

  it('reads every one of the 13 × 17 spellings back to the same chord', () => {
    for (let pc = 0; pc < 12; pc++) {
      for (const q of QUALITY_LIST) {
        expect(parse(format(pc, q, false))).toEqual({ root: pc, quality: q });
        expect(parse(format(pc, q, true))).toEqual({ root: pc, quality: q });
      }
    }
  });
});

describe('transpose and spelling', () => {
  it.each([
    ['Bb', 2, false, 'C'],
    ['C', -1, true, 'B'],
    ['D', 1, true, 'Eb'],
    ['D', 1, false, 'D#'],
    ['C', -13, false, 'B'],
    ['F#m7', 0, true, 'Gbm7'],
    ['Cmaj9', 0, false, 'C'],
    ['X', 3, false, 'N.C.'],
    ['N.C.', 0, true, 'N.C.'],
  ])('%s by %i (flat %s) → %s', (symbol, by, flat, want) => {
    expect(transpose(symbol, by, flat)).toBe(want);
  });

  it('names negative and large pitch classes modulo 12', () => {
    expect(name(-1, true)).toBe('B');
    expect(name(25, false)).toBe('C#');
  });
});

describe('simplify and tones', () => {
  it.each([
    ['Bbm7b5', true, 'Bbm'], ['Gsus4', false, 'G'], ['Caug', false, 'C'], ['C#dim', true, 'Dbm'],
    ['Am', false, 'Am'], ['Ebadd9', false, 'D#'], ['?', false, 'N.C.'],
  ])('simplify %s (flat %s) → %s', (symbol, flat, want) => {
    expect(simplify(symbol, flat)).toBe(want);
  });

  it.each([
    ['Cadd9', [0, 2, 4, 7]], ['F#dim', [6, 9, 0]], ['Bm7b5', [11, 2, 5, 9]], ['N.C.', []], ['h', []],
  ])('tones of %s', (symbol, want) => {
    expect(tones(symbol)).toEqual(want);
  });

  it('lists the qualities with the numeric suffixes first', () => {
    expect(QUALITY_LIST.slice(0, 3)).toEqual(['6', '7', '']);
    expect(QUALITY_LIST.at(-1)).toBe('add9');
    expect([...QUALITY_LIST].sort()).toEqual(Object.keys(QUALITIES).sort());
  });

  it('colours by root, grey for anything else', () => {
    expect(chordColor('D')).toBe('hsl(70,62%,78%)');
    expect(chordColor('Bm7', 50, 40)).toBe('hsl(340,50%,40%)');
    expect(chordColor('N.C.')).toBe('hsl(0,0%,82%)');
  });
});

describe('keys and labels', () => {
  it.each([
    [2, 'm', true], [7, 'm', true], [9, 'm', false], [6, 'm', false],
    [5, '', true], [6, '', true], [7, '', false], [2, 'm7', false], [10, 'm7', true],
  ])('keyPrefersFlat(%i, %j) = %s', (root, q, want) => {
    expect(keyPrefersFlat(root, q)).toBe(want);
  });

  it.each([
    ['', undefined, 'en', '—'],
    ['F#m', undefined, 'en', 'F# min'],
    ['Gb', undefined, 'en', 'Gb maj'],
    ['Am7', undefined, 'en', 'A maj'],
    ['Am', undefined, 'en', 'A min'],
    ['A#', undefined, 'en', 'Bb maj'],
    ['Bb', false, 'en', 'A# maj'],
    ['Bbm', undefined, 'fr', 'Sib min'],
  ])('keyLabel(%j, flat %s, %s) = %s', (key, flat, lang, want) => {
    expect(keyLabel(key, flat, lang)).toBe(want);
  });

  it.each([
    ['Bb', 'en', 'A#'], ['Ebm', 'en', 'D#m'], ['Am7', 'en', 'A'], ['x', 'en', ''], ['Ebm', 'fr', 'Ré#m'],
  ])('keyShortLabel(%j, %s) = %s', (key, lang, want) => {
    expect(keyShortLabel(key, lang)).toBe(want);
  });

  it('names chords in solfège for French readers only', () => {
    expect(solfegeNote('Bb')).toBe('Sib');
    expect(solfegeNote('F#')).toBe('Fa#');
    expect(solfegeNote('Bbm')).toBe('Bbm');
    expect(chordLabel('Am7', 'fr')).toBe('Lam7');
    expect(chordLabel('C#m', 'fr')).toBe('Do#m');
    expect(chordLabel('Am7', 'en')).toBe('Am7');
    expect(chordLabel('N.C.', 'fr')).toBe('N.C.');
    expect(chordLabel('xyz', 'fr')).toBe('xyz');
  });

  it('follows the document language when none is given', () => {
    document.documentElement.lang = 'fr';
    try {
      expect(keyLabel('Bbm')).toBe('Sib min');
    } finally {
      document.documentElement.lang = 'en';
    }
    expect(keyLabel('Bbm')).toBe('Bb min');
  });
});

describe('song helpers', () => {
  it('normalizes to sharps and drops unknown suffixes', () => {
    expect(normalizeChord('Bbm7')).toBe('A#m7');
    expect(normalizeChord('Am9')).toBe('A');
    expect(normalizeChord('weird')).toBe('weird');
  });

  it('lists distinct chords in order of first appearance, without no-chord entries', () => {
    const song = { chords: ['N.C.', 'Bb', 'A#', 'Gm7', '', null, 'Bb', 'Dsus4', 'Gm7'] };
    expect(distinctChords(song)).toEqual(['A#', 'Gm7', 'Dsus4']);
    expect(distinctChords({})).toEqual([]);
  });

  it.each([
    [{ chords: [], nBeats: 200 }, 'Hard'],
    [{ chords: [], nBeats: 80 }, 'Medium'],
    [{ chords: [] }, 'Easy'],
    [{ chords: ['Bb', 'A#', 'N.C.', 'Bb'] }, 'Easy'],
    [{ chords: ['A', 'B', 'C', 'D', 'E'] }, 'Medium'],
    [{ chords: ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'Am'] }, 'Hard'],
  ])('songDifficulty(%j) = %s', (song, want) => {
    expect(songDifficulty(song)).toBe(want);
  });

  it('shortens only Medium', () => {
    expect(['Easy', 'Medium', 'Hard'].map(difficultyShort)).toEqual(['Easy', 'Med', 'Hard']);
  });
});
