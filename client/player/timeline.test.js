import { describe, expect, test, afterEach } from 'vitest';
import { setLang } from '../frame/lang.js';
import {
  barCount,
  barNumber,
  beatAt,
  beatsPerBar,
  chordDescription,
  chordsUsed,
  comingChords,
  displayChord,
  displayFlats,
  isBarStart,
  nextRunStart,
  normalizeSong,
  previousChords,
  runStart,
  shapeChord,
  sheetLines,
  spanChordAt,
  spanDisplay,
  stepTranspose,
  transposedKey,
  waveHeights,
} from './timeline.js';

function stateOf(song, over = {}) {
  return { song: normalizeSong(song), view: { transpose: 0, capo: 0, simplify: true, instrument: 'piano', ...over } };
}

const beats = (n, step = 0.5) => Array.from({ length: n }, (_, i) => i * step);

afterEach(() => setLang('en'));

describe('spelling and displayed chords', () => {
  test.each([
    // key, transpose, simplify, stored label, shown
    ['F', 0, false, 'A#', 'Bb'],
    ['E', 0, false, 'A#', 'A#'],
    ['', 0, false, 'Bb', 'A#'],
    ['nonsense', 0, false, 'Bb', 'A#'],
    ['Dm', 0, false, 'A#maj7', 'Bbmaj7'],
    ['C', 5, false, 'C', 'F'],
    ['C', 3, false, 'C', 'Eb'],
    ['C', 1, false, 'C', 'Db'],
    ['C', 2, false, 'C#', 'D#'],
    ['G', 0, true, 'G7', 'G'],
    ['G', 0, true, 'Bm7b5', 'Bm'],
    ['G', 0, true, 'Xyz', 'N.C.'],
    ['G', 0, false, 'H7', 'N.C.'],
    ['G', 0, false, 'Am9', 'A'],
    ['G', 0, false, '', 'N.C.'],
    // The bass moves with the chord and is spelled by the same rule; simplified charts drop it.
    ['G', 2, false, 'D/F#', 'E/G#'],
    ['C', 1, false, 'C/E', 'Db/F'],
    ['G', -2, false, 'Am7/G', 'Gm7/F'],
    ['F', 0, false, 'A#/D', 'Bb/D'],
    ['G', 0, true, 'D/F#', 'D'],
    ['G', 0, false, 'C/H', 'C'],
  ])('key %s, transpose %i, simplify %s: %s shows %s', (key, transpose, simplify, label, shown) => {
    const s = stateOf({ key, beats: [0], chords: [label] }, { transpose, simplify });
    expect(displayChord(s, 0)).toBe(shown);
  });

  test('a missing chord entry reads as no chord, and the derivations follow the state afresh', () => {
    const s = stateOf({ key: 'C', beats: [0, 1], chords: ['C7'] }, { simplify: false });
    expect(displayChord(s, 1)).toBe('N.C.');
    expect(displayChord(s, 0)).toBe('C7');
    s.view.simplify = true;
    s.view.transpose = -2;
    expect(displayChord(s, 0)).toBe('Bb');
    expect(displayFlats(s)).toBe(true);
    expect(transposedKey(s)).toBe('Bb');
  });

  test('span labels treat N, X and empty as no chord', () => {
    const s = stateOf({ key: 'C' }, { simplify: false });
    expect(['N', 'X', '', null].map((l) => spanDisplay(s, l))).toEqual(['N.C.', 'N.C.', 'N.C.', 'N.C.']);
    expect(spanDisplay(s, 'Dm7')).toBe('Dm7');
  });

  test('transposition cycles through -5..+6', () => {
    let t = 0;
    const seen = [];
    for (let i = 0; i < 12; i++) seen.push((t = stepTranspose(t, 1)));
    expect(seen).toEqual([1, 2, 3, 4, 5, 6, -5, -4, -3, -2, -1, 0]);
    expect(stepTranspose(-5, -1)).toBe(6);
  });

  test('capo changes the shape on fretted instruments only', () => {
    const s = stateOf({ key: 'D' }, { capo: 2, instrument: 'guitar' });
    expect(shapeChord(s, 'D')).toBe('C');
    expect(shapeChord(s, 'D/F#')).toBe('C/E');
    expect(shapeChord(s, 'N.C.')).toBe('N.C.');
    s.view.instrument = 'piano';
    expect(shapeChord(s, 'D')).toBe('D');
  });

  test('descriptions in both languages', () => {
    const s = stateOf({ key: 'F' });
    expect(chordDescription(s, 'Bbm7b5')).toBe('Bb half-diminished');
    expect(chordDescription(s, 'N.C.')).toBe('no chord');
    setLang('fr');
    expect(chordDescription(s, 'Bbm7')).toBe('Sib mineur 7e');
    expect(chordDescription(s, 'N.C.')).toBe('silence');
    expect(chordDescription(s, 'Gm7/F')).toBe('Sol mineur 7e, basse Fa');
    setLang('en');
    expect(chordDescription(s, 'Bb/D')).toBe('Bb major, bass D');
  });
});

describe('time lookups', () => {
  const s = stateOf({ beats: [1, 1.5, 2, 2.5], chords: ['C', 'C', 'G', 'G'], chordSpans: [{ t: 1, c: 'C' }, { t: 2.2, c: 'Em' }] });

  test.each([
    [0, 0, 'C'],
    [1, 0, 'C'],
    [1.49, 0, 'C'],
    [2.3, 2, 'Em'],
    [99, 3, 'Em'],
  ])('at %f s: beat %i, span %s', (t, beat, span) => {
    expect(beatAt(s, t)).toBe(beat);
    expect(spanChordAt(s, t)).toBe(span);
  });

  test('no beats and no spans', () => {
    const empty = stateOf({});
    expect(beatAt(empty, 5)).toBe(0);
    expect(spanChordAt(empty, 5)).toBe(null);
  });

  test('bad beat lists are repaired at opening: unsorted, duplicate, non-finite, chords of the wrong length', () => {
    const song = normalizeSong({ beats: [2, 1, 1, 'x', NaN, 3], chords: ['G', 'C', 'D', 'E', 'F', 'A', 'B', 'C'], barStarts: [0, 9, -1, 2.5, 3, 3] });
    expect(song.beats).toEqual([1, 1, 2, 3]);
    expect(song.chords).toEqual(['C', 'D', 'G', 'A']);
    expect(song.barStarts).toEqual([0, 3]);
    const short = normalizeSong({ beats: [0, 1, 2], chords: ['C'] });
    expect(short.chords).toEqual(['C', 'N.C.', 'N.C.']);
    // Duplicates land on the last of the equal beats, so seeking by beat still moves forward.
    expect(beatAt(stateOf({ beats: [0, 1, 1, 2], chords: ['C', 'D', 'E', 'F'] }), 1.0005)).toBe(2);
  });
});

describe('runs', () => {
  const song = { key: 'C', beats: beats(6), chords: ['C', 'C7', 'Cmaj7', 'G', 'G', 'N.C.'] };

  test('simplify merges C, C7 and Cmaj7 into one run', () => {
    const s = stateOf(song);
    expect([runStart(s, 2), nextRunStart(s, 0), nextRunStart(s, 3), nextRunStart(s, 5)]).toEqual([0, 3, 5, 6]);
    s.view.simplify = false;
    expect([runStart(s, 2), nextRunStart(s, 0), nextRunStart(s, 1)]).toEqual([2, 1, 2]);
  });

  test('previous and coming chords skip no-chord beats and repeats of the current chord', () => {
    const s = stateOf({ key: 'C', beats: beats(5), chords: ['C', 'C', 'N.C.', 'C', 'G'] });
    expect(previousChords(s, 3)).toEqual([]);
    expect(comingChords(s, 3)).toEqual(['G']);
    expect(comingChords(s, 4)).toEqual([]);
    const t = stateOf({ key: 'C', beats: beats(8), chords: ['Am', 'F', 'C', 'G', 'N.C.', 'Am', 'F', 'F'] });
    expect(previousChords(t, 3)).toEqual(['C', 'F']);
    expect(comingChords(t, 0)).toEqual(['F', 'C', 'G', 'Am', 'F']);
    expect(chordsUsed(t)).toEqual(['Am', 'F', 'C', 'G']);
  });
});

describe('bars', () => {
  test.each([
    ['6/8', 6],
    ['1/4', 2],
    ['16/16', 12],
    [' 3 / 4 ', 3],
    ['3/4 swing', 4],
    ['waltz', 4],
    [undefined, 4],
  ])('time signature %s gives %i beats per bar', (timeSig, n) => {
    expect(beatsPerBar(stateOf({ timeSig }))).toBe(n);
  });

  test('time_signature is read when timeSig is absent', () => {
    expect(beatsPerBar(stateOf({ time_signature: '3/4' }))).toBe(3);
  });

  test('bar starts override the metre', () => {
    const s = stateOf({ timeSig: '4/4', beats: beats(10), chords: [], barStarts: [0, 3, 7] });
    expect(barNumber(s, 5)).toBe(2);
    expect(barNumber(s, 7)).toBe(3);
    expect(barCount(s)).toBe(3);
    expect([0, 3, 4, 7].map((i) => isBarStart(s, i))).toEqual([true, true, false, true]);
  });

  test('without bar starts, bars follow the metre', () => {
    const s = stateOf({ timeSig: '3/4', beats: beats(10), chords: [] });
    expect([barNumber(s, 0), barNumber(s, 3), barNumber(s, 9), barCount(s)]).toEqual([1, 2, 4, 4]);
    expect(barCount(stateOf({}))).toBe(1);
  });

  test('the analysis writes timeSignature, which wins over the older fields', () => {
    expect(beatsPerBar(stateOf({ timeSignature: '6/8', timeSig: '4/4' }))).toBe(6);
    expect(beatsPerBar(stateOf({ timeSignature: 'odd', timeSig: '3/4' }))).toBe(4);
    // A record straight from the analysis counts beats per bar.
    expect([3, 6, 5].map((timeSignature) => beatsPerBar(stateOf({ timeSignature })))).toEqual([3, 6, 4]);
  });

  // A 3/4 hymn whose first downbeat is beat 2: beats 0-1 are a pickup, bars of three follow.
  test.each([
    // downbeat, bar starts among beats 0..9, bar numbers of beats 0..9, bar count
    [2, [2, 5, 8], [1, 1, 1, 1, 1, 2, 2, 2, 3, 3], 3],
    [0, [0, 3, 6, 9], [1, 1, 1, 2, 2, 2, 3, 3, 3, 4], 4],
    // A downbeat beyond the first bar means the same grid; one outside the song means none.
    [5, [2, 5, 8], [1, 1, 1, 1, 1, 2, 2, 2, 3, 3], 3],
    [40, [0, 3, 6, 9], [1, 1, 1, 2, 2, 2, 3, 3, 3, 4], 4],
    [-1, [0, 3, 6, 9], [1, 1, 1, 2, 2, 2, 3, 3, 3, 4], 4],
  ])('3/4 with downbeat %s', (downbeat, starts, numbers, count) => {
    const s = stateOf({ timeSignature: '3/4', downbeat, beats: beats(10), chords: [] });
    expect(beats(10).map((_, i) => i).filter((i) => isBarStart(s, i))).toEqual(starts);
    expect(beats(10).map((_, i) => barNumber(s, i))).toEqual(numbers);
    expect(barCount(s)).toBe(count);
  });
});

describe('print sheet and waveform', () => {
  test('18 beats make one full line and a line of one group, each closed', () => {
    const chords = ['C', 'C', 'C', 'C', 'G', 'G', 'Am', 'Am', 'F', 'F', 'F', 'F', 'C', 'C', 'G', 'G', 'Dm7', 'Dm7'];
    const s = stateOf({ key: 'C', beats: beats(18), chords }, { simplify: false });
    expect(sheetLines(s)).toEqual([
      '| C     .     .     .      | G     .     Am    .      | F     .     .     .      | C     .     G     .      |',
      '| Dm7   .      |',
    ]);
  });

  test('a 3/4 song prints bars of three from its downbeat, the pickup first, slash chords whole', () => {
    const chords = ['D', 'D', 'G', 'G', 'G', 'D/F#', 'D/F#', 'Em', 'C', 'C', 'C', 'G', 'G', 'G', 'G'];
    const s = stateOf({ key: 'G', timeSignature: '3/4', downbeat: 2, beats: beats(15), chords }, { simplify: false, transpose: 2 });
    expect(sheetLines(s)).toEqual([
      '| E     .      | A     .     .      | E/G#  .     F#m    | D     .     .      |',
      '| A     .     .      | A      |',
    ]);
  });

  test('a long symbol is not cut', () => {
    const s = stateOf({ beats: beats(2), chords: ['C#m7b5', 'D'] }, { simplify: false });
    expect(sheetLines(s)).toEqual(['| C#m7b5D      |']);
  });

  test('the waveform depends on the identifier alone, within its bounds', () => {
    const a = waveHeights('song-1');
    expect(a).toHaveLength(90);
    expect(waveHeights('song-1')).toEqual(a);
    expect(waveHeights('song-2')).not.toEqual(a);
    for (const h of a) {
      expect(Number(h)).toBeGreaterThanOrEqual(12);
      expect(Number(h)).toBeLessThanOrEqual(95);
      expect(h).toMatch(/^\d+\.\d$/);
    }
  });

  test('the waveform seed follows the published recipe', () => {
    // Worked by hand for the identifier "a": seed 97, first column s = |sin(97 mod 7)| × 0.45.
    let seed = 97;
    const s0 = Math.abs(Math.sin(97 % 7)) * 0.45;
    seed = (seed * 1664525 + 1013904223) % 2 ** 32;
    expect(waveHeights('a', 1)).toEqual([(Math.min(0.95, 0.12 + (0.5 * seed) / 2 ** 32 + s0) * 100).toFixed(1)]);
  });
});

describe('the printed sheet in French', () => {
  test('names the key and the chords as the French page does', async () => {
    const { printSheet, removePrintSheet } = await import('./print-sheet.js');
    setLang('fr');
    document.documentElement.lang = 'fr';
    const chart = { song: { title: 'T', artist: 'A', key: 'Bb', bpm: 100, beats: [0, 0.5, 1, 1.5], chords: ['Bb', 'Bb', 'Gm', 'F'] }, view: { transpose: 0 } };
    printSheet(chart);
    expect(document.querySelector('.print-sheet .print-meta').textContent).toBe('A — Tonalité Sib · 100 BPM — Selvaro');
    expect(document.querySelector('.print-sheet .print-lines').textContent).toMatch(/^\| Sib {3}\. {5}Solm {2}Fa/);
    removePrintSheet();
    setLang('en');
  });
});
