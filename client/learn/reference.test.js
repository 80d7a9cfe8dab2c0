import { describe, it, expect } from 'vitest';
import { referenceRoot, CHORD_POOL, drawQuestion, drawQuiz, shuffle, finalMessage, noteLine } from './reference.js';

// A small seeded generator, so a failing draw can be replayed.
function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe('reference root', () => {
  it.each([
    [undefined, 0], ['', 0], ['x', 0], ['0', 0], ['7', 7], ['10', 10], ['14', 11], ['-3', 0],
    // Only a whole number names a root: anything else is C.
    ['7.9', 0], ['3.7', 0], ['5abc', 0], ['1e1', 0],
  ])('%j → %i', (piece, want) => {
    expect(referenceRoot(piece)).toBe(want);
  });

  it('writes each note by its interval from the root', () => {
    expect(noteLine('D')).toBe('D · F# · A');
    expect(noteLine('Cadd9')).toBe('C · D · E · G');
    expect(noteLine('Cm')).toBe('C · Eb · G');
    expect(noteLine('Bbm', true)).toBe('Bb · Db · F');
  });
});

describe('quiz questions', () => {
  it('draws from all 156 chords, root by root, each spelled as its own key would be', () => {
    expect(CHORD_POOL).toHaveLength(156);
    expect(new Set(CHORD_POOL).size).toBe(156);
    expect(CHORD_POOL.slice(0, 3)).toEqual(['C6', 'C7', 'C']);
    for (const chord of ['Eb7', 'Bb6', 'Ab', 'Db', 'Ebm', 'Bbm7', 'C#m', 'F#m7', 'Gb', 'G#m', 'Dm']) expect(CHORD_POOL).toContain(chord);
    for (const chord of ['D#7', 'A#6', 'G#', 'Dbm', 'F#']) expect(CHORD_POOL).not.toContain(chord);
  });

  it('offers four distinct options with exactly one right answer', () => {
    const random = seeded(42);
    for (let i = 0; i < 500; i++) {
      const q = drawQuestion(random);
      expect(new Set(q.options).size).toBe(4);
      expect(q.options.filter((o) => o === q.correct)).toHaveLength(1);
      expect(q.options.every((o) => CHORD_POOL.includes(o))).toBe(true);
    }
    expect(drawQuiz(random)).toHaveLength(10);
  });

  it('shuffles a copy and can reach every position', () => {
    const list = [1, 2, 3, 4];
    const random = seeded(7);
    const firsts = new Set();
    for (let i = 0; i < 200; i++) firsts.add(shuffle(list, random)[0]);
    expect(list).toEqual([1, 2, 3, 4]);
    expect([...firsts].sort()).toEqual([1, 2, 3, 4]);
    // The edge of the generator's range still picks a valid slot.
    expect(shuffle(list, () => 0.9999999).sort()).toEqual([1, 2, 3, 4]);
  });

  it.each([
    [10, 'Excellent! You know your chords.'], [8, 'Excellent! You know your chords.'],
    [7, 'Nice work — keep practicing.'], [5, 'Nice work — keep practicing.'],
    [4, 'Keep at it — review the chord library.'], [0, 'Keep at it — review the chord library.'],
  ])('a score of %i says "%s"', (score, want) => {
    expect(finalMessage(score)[0]).toBe(want);
  });
});
