import { describe, it, expect } from 'vitest';
import {
  parse, transpose, simplify, tones, chordColor, format, name, keyPrefersFlat, QUALITY_LIST, QUALITIES,
  normalizeChord, distinctChords, songDifficulty, difficultyShort, songChords, spellForSong, toneNames,
} from './symbols.js';
import { solfegeNote, chordLabel, keyLabel, keyShortLabel } from './labels.js';

describe('parse', () => {
  it.each([
    [' Bbm7 ', { root: 10, quality: 'm7', bass: null }],
    ['Am9', { root: 9, quality: '', bass: null }],
    ['CM7', { root: 0, quality: '', bass: null }],
    ['Cmin', { root: 0, quality: '', bass: null }],
    ['F#m7b5', { root: 6, quality: 'm7b5', bass: null }],
    ['Gbadd9', { root: 6, quality: 'add9', bass: null }],
    // Slash chords keep their bass; an odd slash part is an unknown suffix, as ever.
    ['D/F#', { root: 2, quality: '', bass: 6 }],
    [' Dm7/C ', { root: 2, quality: 'm7', bass: 0 }],
    ['Bbmaj7/Ab', { root: 10, quality: 'maj7', bass: 8 }],
    ['Am9/G', { root: 9, quality: '', bass: 7 }],
    ['C/C', { root: 0, quality: '', bass: null }],
    ['C/H', { root: 0, quality: '', bass: null }],
    ['C/', { root: 0, quality: '', bass: null }],
    ['C/E/G', { root: 0, quality: '', bass: null }],
    ['C/Cb', { root: 0, quality: '', bass: null }],
    ['Cm/eb', { root: 0, quality: '', bass: null }],
    ['/G', null], ['H/B', null],
    ['c', null], ['Cb', null], ['E#m', null], ['B#', null], ['H', null],
    ['NC', null], ['N.C.', null], ['', null], ['   ', null], [undefined, null], [null, null], [7, null],
  ])('%j → %j', (symbol, want) => {
    expect(parse(symbol)).toEqual(want);
  });

  it('reads every one of the 13 × 17 spellings back to the same chord', () => {
    for (let pc = 0; pc < 12; pc++) {
      for (const q of QUALITY_LIST) {
        expect(parse(format(pc, q, false))).toEqual({ root: pc, quality: q, bass: null });
        expect(parse(format(pc, q, true))).toEqual({ root: pc, quality: q, bass: null });
        const bass = (pc + 4) % 12;
        expect(parse(format(pc, q, true, bass))).toEqual({ root: pc, quality: q, bass });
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
    ['D/F#', 2, false, 'E/G#'],
    ['D/F#', 2, true, 'E/Ab'],
    ['G/B', -1, true, 'Gb/Bb'],
    ['Dm7/C', 1, false, 'D#m7/C#'],
    ['Ebmaj7/Bb', -3, false, 'Cmaj7/G'],
    ['C/H', 2, false, 'D'],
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
    ['G/B', false, 'G'], ['Dm7/C', false, 'Dm'], ['Bbsus4/Eb', true, 'Bb'],
  ])('simplify %s (flat %s) → %s', (symbol, flat, want) => {
    expect(simplify(symbol, flat)).toBe(want);
  });

  it.each([
    ['Cadd9', [0, 2, 4, 7]], ['F#dim', [6, 9, 0]], ['Bm7b5', [11, 2, 5, 9]], ['N.C.', []], ['h', []],
    ['G/B', [11, 7, 2]], ['C/Bb', [10, 0, 4, 7]], ['Dm7/C', [0, 2, 5, 9]], ['C/H', [0, 4, 7]],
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
    // The root as its key prefers: Bb and Eb minor are flat keys, E and F#m sharp ones.
    ['Bb', 'en', 'Bb'], ['A#', 'en', 'Bb'], ['Ebm', 'en', 'Ebm'], ['D#m', 'en', 'Ebm'], ['E', 'en', 'E'], ['F#m', 'en', 'F#m'],
    ['Am7', 'en', 'A'], ['x', 'en', ''], ['Ebm', 'fr', 'Mibm'],
  ])('keyShortLabel(%j, %s) = %s', (key, lang, want) => {
    expect(keyShortLabel(key, lang)).toBe(want);
  });

  it('names chords in solfège for French readers only', () => {
    expect(solfegeNote('Bb')).toBe('Sib');
    expect(solfegeNote('F#')).toBe('Fa#');
    expect(solfegeNote('Bbm')).toBe('Bbm');
    expect(chordLabel('Am7', 'fr')).toBe('Lam7');
    expect(chordLabel('C#m', 'fr')).toBe('Do#m');
    expect(chordLabel('G/B', 'fr')).toBe('Sol/Si');
    expect(chordLabel('Dm7/C', 'fr')).toBe('Rém7/Do');
    expect(chordLabel('Ebmaj7/Bb', 'fr')).toBe('Mibmaj7/Sib');
    expect(chordLabel('C/H', 'fr')).toBe('Do/H');
    expect(chordLabel('Am7', 'en')).toBe('Am7');
    expect(chordLabel('N.C.', 'fr')).toBe('N.C.');
    expect(chordLabel('xyz', 'fr')).toBe('xyz');
    // Whatever reaches it, it answers and never throws.
    for (const v of [5, null, undefined, {}, ['C']]) expect(chordLabel(v, 'fr')).toBe(v);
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
    expect(normalizeChord('Bb/D')).toBe('A#/D');
    expect(normalizeChord('Gb/Bb')).toBe('F#/A#');
    expect(normalizeChord('C/H')).toBe('C');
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

  // Stored labels come spelled either way (the analysis writes sharps); pages show them by the key.
  const stored = ['A#', 'D#m7', 'G#', 'C#', 'F#m', 'Gm', 'C7'];
  it.each([
    ['F', ['Bb', 'Ebm7', 'Ab', 'Db', 'Gbm', 'Gm', 'C7']],
    ['Bb', ['Bb', 'Ebm7', 'Ab', 'Db', 'Gbm', 'Gm', 'C7']],
    ['Eb', ['Bb', 'Ebm7', 'Ab', 'Db', 'Gbm', 'Gm', 'C7']],
    ['Ab', ['Bb', 'Ebm7', 'Ab', 'Db', 'Gbm', 'Gm', 'C7']],
    ['Db', ['Bb', 'Ebm7', 'Ab', 'Db', 'Gbm', 'Gm', 'C7']],
    ['Dm', ['Bb', 'Ebm7', 'Ab', 'Db', 'Gbm', 'Gm', 'C7']],
    ['E', ['A#', 'D#m7', 'G#', 'C#', 'F#m', 'Gm', 'C7']],
    ['B', ['A#', 'D#m7', 'G#', 'C#', 'F#m', 'Gm', 'C7']],
    ['', ['A#', 'D#m7', 'G#', 'C#', 'F#m', 'Gm', 'C7']],
  ])('a song in %j shows its chords as %j', (key, want) => {
    const song = { key, chords: [...stored, 'N.C.', 'Bb'] };
    expect(songChords(song)).toEqual(want);
    expect(stored.map((c) => spellForSong(c, song))).toEqual(want);
    expect(spellForSong('N.C.', song)).toBe('N.C.');
  });

  it('spells a slash chord\'s bass by the song\'s key as well', () => {
    const song = { key: 'F', chords: ['F', 'C/E', 'Dm', 'A#/D', 'C#/F'] };
    expect(songChords(song)).toEqual(['F', 'C/E', 'Dm', 'Bb/D', 'Db/F']);
    expect(spellForSong('G#/C', { key: 'E' })).toBe('G#/C');
    expect(spellForSong('G#/C', { key: 'Eb' })).toBe('Ab/C');
  });

  it.each([
    ['Cm', false, 'C Eb G'], ['Cdim', false, 'C Eb Gb'], ['C7', false, 'C E G Bb'], ['Caug', false, 'C E G#'],
    ['Cm7b5', false, 'C Eb Gb Bb'], ['Cadd9', false, 'C D E G'], ['Csus4', false, 'C F G'],
    ['D', false, 'D F# A'], ['E', false, 'E G# B'], ['Bm', false, 'B D F#'], ['F#dim', false, 'F# A C'],
    ['Bb', true, 'Bb D F'], ['Ebm', true, 'Eb Gb Bb'], ['Dbmaj7', true, 'Db F Ab C'], ['Abm', true, 'Ab B Eb'],
    ['Gb', true, 'Gb Bb Db'], ['Fm6', true, 'F Ab C D'], ['A#', true, 'Bb D F'], ['X', true, ''],
  ])('the tones of %s (flat %s) are written %s', (chord, flat, want) => {
    expect(toneNames(chord, flat).join(' ')).toBe(want);
  });

  it('shortens only Medium', () => {
    expect(['Easy', 'Medium', 'Hard'].map(difficultyShort)).toEqual(['Easy', 'Med', 'Hard']);
  });
});
