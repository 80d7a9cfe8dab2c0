import { describe, it, expect } from 'vitest';
import {
  guitarShape, ukeShape, pianoNotes, pianoHands, lowestNote, shapeBass, GUITAR_SLASH_SHAPES, UKE_SLASH_SHAPES,
  normalizeShape, moveForm, shapeIsPlayable, fingerCount,
  absoluteFrets, GUITAR_TUNING, UKE_TUNING, GUITAR_SHAPES, UKE_SHAPES, MAX_SPAN, MAX_FINGERS,
} from './voicings.js';
import { QUALITIES, QUALITY_LIST, format, parse, mod12 } from './symbols.js';

const fretText = (shape) => shape.frets.map((f) => (f < 0 ? 'x' : f)).join('');
const view = (shape) => shape && { frets: fretText(shape), baseFret: shape.baseFret, barre: shape.barre };
const barre = (fret, from, to) => ({ fret, from, to });

describe('guitarShape', () => {
  it.each([
    ['C', 'x32010', 1, null],
    ['F', '133211', 1, barre(1, 0, 5)],
    ['Bb', 'x13331', 1, barre(1, 1, 5)],
    ['F#m', '244222', 1, barre(2, 0, 5)],
    ['C#7', 'x13131', 4, barre(1, 1, 5)],
    ['Abm', '133111', 4, barre(1, 0, 5)],
    // Neither the table nor a form fits under the fret limit: these come from the search.
    ['Cdim', 'xxx542', 1, null],
    ['Ebmaj7', 'x10043', 1, null],
    ['Dadd9', '200230', 1, null],
    // A form moved by zero is the open form itself, with no barre.
    ['E6', '022120', 1, null],
    // Barre detection on table shapes.
    ['A', 'x02220', 1, barre(2, 2, 4)],
    ['Dm7', 'xx0211', 1, barre(1, 4, 5)],
    ['Asus2', 'x02200', 1, null],
    // A slash chord with a common shape plays its bass lowest.
    ['C/E', '032010', 1, null],
  ])('%s → %s', (symbol, frets, baseFret, want) => {
    expect(view(guitarShape(symbol))).toEqual({ frets, baseFret, barre: want });
  });
});

describe('ukeShape', () => {
  it.each([
    ['C', '0003', null],
    ['F', '2010', null],
    ['Bb', 'x211', barre(1, 2, 3)],
    ['C#7', '1112', barre(1, 0, 2)],
  ])('%s → %s', (symbol, frets, want) => {
    expect(view(ukeShape(symbol))).toEqual({ frets, baseFret: 1, barre: want });
  });
});

describe('no chord', () => {
  it.each(['N.C.', '', 'X', 'cb', undefined])('%j has no shape and no piano notes', (symbol) => {
    expect(guitarShape(symbol)).toBeNull();
    expect(ukeShape(symbol)).toBeNull();
    expect(pianoNotes(symbol)).toEqual([]);
  });

  it('plays the piano notes root first', () => {
    expect(pianoNotes('Ebmaj7')).toEqual([3, 7, 10, 2]);
  });
});

describe('the table shapes', () => {
  // A typo in a table entry would otherwise surface only as a silently different fingering.
  it.each([['guitar', GUITAR_SHAPES, GUITAR_TUNING], ['ukulele', UKE_SHAPES, UKE_TUNING]])(
    'every %s table shape is playable for its own chord',
    (_, shapes, tuning) => {
      for (const [symbol, frets] of Object.entries(shapes)) {
        const { root, quality } = parse(symbol);
        expect(shapeIsPlayable(normalizeShape(frets), tuning, root, quality), symbol).toBe(true);
      }
    },
  );
});

describe('shape arithmetic', () => {
  it('normalizes high shapes to a relative window', () => {
    // Strings 1 and 5 share the lowest fret but are not adjacent: no barre from the table test.
    expect(view(normalizeShape([-1, 8, 10, 10, 10, 8]))).toEqual({ frets: 'x13331', baseFret: 8, barre: null });
    expect(view(normalizeShape([-1, -1, 7, 7, 7, 9]))).toEqual({ frets: 'xx1113', baseFret: 7, barre: barre(1, 2, 4) });
    // More than four strings fretted: the run of two becomes a barre that reaches the top string.
    expect(view(normalizeShape([8, 10, 10, 9, 8, 8]))).toEqual({ frets: '133211', baseFret: 8, barre: barre(1, 4, 5) });
    expect(view(normalizeShape([-1, -1, -1, -1, -1, -1]))).toEqual({ frets: 'xxxxxx', baseFret: 1, barre: null });
  });

  it('moves a form up the neck with its barre', () => {
    expect(view(moveForm([0, 2, 2, 1, 0, 0], [0, 5], 4, 5))).toEqual({ frets: '133211', baseFret: 1, barre: barre(1, 0, 5) });
    expect(view(moveForm([-1, 0, 2, 2, 2, 0], [1, 5], 9, 4))).toEqual({ frets: 'x13331', baseFret: 7, barre: barre(1, 1, 5) });
  });

  it('counts a barre as one finger', () => {
    expect(fingerCount(normalizeShape([1, 3, 3, 2, 1, 1]))).toBe(4);
    expect(fingerCount({ frets: [1, 3, 3, 2, 1, 1], baseFret: 1, barre: null })).toBe(6);
  });

  it.each([
    ['a string muted above a sounding one', [-1, 3, 2, 0, -1, 0], 'C', false],
    ['a tone outside the chord', [-1, 3, 2, 0, 1, 2], 'C', false],
    ['the third missing', [-1, 3, 5, 5, -1, -1], 'C', false],
    ['the fifth left out', [-1, 3, 2, 0, 1, 0], 'C', true],
    ['a span of four frets', [1, 5, 3, 2, 1, 1], 'F', false],
    ['a diminished chord without its fifth', [-1, 3, 1, -1, -1, -1], 'Cdim', false],
    ['a shape for the wrong number of strings', [0, 0, 0, 3], 'C', false],
  ])('rejects or accepts %s', (_, frets, symbol, want) => {
    const { root, quality } = parse(symbol);
    expect(shapeIsPlayable({ frets, baseFret: 1, barre: null }, GUITAR_TUNING, root, quality)).toBe(want);
  });
});

// Every chord of the vocabulary on both instruments: whatever source answered, the shape must be
// one a hand can play and must sound the chord; and the cache must hand back the very same object.
describe('all 156 chords', () => {
  const required = (root, quality) => {
    const ivs = QUALITIES[quality];
    return ivs.filter((iv) => !(ivs.includes(7) && iv === 7)).map((iv) => mod12(root + iv));
  };

  for (const [instrument, get, tuning] of [['guitar', guitarShape, GUITAR_TUNING], ['ukulele', ukeShape, UKE_TUNING]]) {
    it(`${instrument}: playable, complete and cached`, () => {
      for (let root = 0; root < 12; root++) {
        for (const quality of QUALITY_LIST) {
          const symbol = format(root, quality, root === 10 || root === 3);
          const shape = get(symbol);
          expect(shape, symbol).not.toBeNull();
          expect(shapeIsPlayable(shape, tuning, root, quality), symbol).toBe(true);

          const abs = absoluteFrets(shape);
          const sounding = abs.map((f, s) => (f < 0 ? null : mod12(tuning[s] + f))).filter((pc) => pc !== null);
          const chord = QUALITIES[quality].map((iv) => mod12(root + iv));
          expect(sounding.every((pc) => chord.includes(pc)), symbol).toBe(true);
          expect(required(root, quality).every((pc) => sounding.includes(pc)), symbol).toBe(true);
          const fretted = abs.filter((f) => f >= 1);
          if (fretted.length) expect(Math.max(...fretted) - Math.min(...fretted), symbol).toBeLessThanOrEqual(MAX_SPAN);
          expect(fingerCount(shape), symbol).toBeLessThanOrEqual(MAX_FINGERS);
          expect(abs.indexOf(-1) === -1 || abs.lastIndexOf(-1) < abs.findIndex((f) => f >= 0), symbol).toBe(true);

          expect(get(symbol), symbol).toBe(shape);
        }
      }
    });
  }

  it('caches per symbol as written and keeps cached shapes from being changed', () => {
    const c = guitarShape('C');
    const cOverF = guitarShape('C/F');
    expect(cOverF).not.toBe(c);
    expect(cOverF).toEqual(c);
    expect(Object.isFrozen(c) && Object.isFrozen(c.frets)).toBe(true);
  });
});

describe('slash chords', () => {
  // Each listed shape must be the one answered, sound only the chord and its bass, and put the
  // bass lowest; that holds for the flat spellings and under the re-entrant ukulele tuning too.
  for (const [instrument, get, tuning, table] of [
    ['guitar', guitarShape, GUITAR_TUNING, GUITAR_SLASH_SHAPES],
    ['ukulele', ukeShape, UKE_TUNING, UKE_SLASH_SHAPES],
  ]) {
    it(`${instrument}: every listed shape is played with its bass lowest`, () => {
      for (const [symbol, frets] of Object.entries(table)) {
        const { root, quality, bass } = parse(symbol);
        const shape = get(symbol);
        expect(absoluteFrets(shape), symbol).toEqual([...frets]);
        expect(lowestNote(shape, tuning), symbol).toBe(bass);
        expect(shapeBass(symbol, shape, tuning), symbol).toBeNull();
        const chord = [...QUALITIES[quality].map((iv) => mod12(root + iv)), bass];
        const sounding = absoluteFrets(shape).map((f, s) => (f < 0 ? null : mod12(tuning[s] + f))).filter((pc) => pc !== null);
        expect(sounding.every((pc) => chord.includes(pc)), symbol).toBe(true);
      }
    });
  }

  it.each([
    // symbol, instrument, frets, bass still to add
    ['A#/D', 'guitar', 'x13331', 2],
    ['Bb/D', 'guitar', 'x13331', 2],
    ['G/B', 'ukulele', '0232', 11],
    // The ukulele's G shape already sounds D lowest (its C string at fret 2).
    ['G/D', 'ukulele', '0232', null],
    ['Db/F', 'guitar', 'x13331', 5],
  ])('%s on the %s: the chord shape %s, bass %s added', (symbol, instrument, frets, bass) => {
    const shape = instrument === 'guitar' ? guitarShape(symbol) : ukeShape(symbol);
    expect(fretText(shape)).toBe(frets);
    expect(shapeBass(symbol, shape, instrument === 'guitar' ? GUITAR_TUNING : UKE_TUNING)).toBe(bass);
  });

  it('splits a keyboard chord into the left hand bass and the right hand chord', () => {
    expect(pianoHands('G/B')).toEqual({ left: 11, right: [7, 11, 2] });
    expect(pianoHands('Dm7/C')).toEqual({ left: 0, right: [2, 5, 9, 0] });
    expect(pianoHands('G')).toEqual({ left: null, right: [7, 11, 2] });
    expect(pianoHands('C/H')).toEqual({ left: null, right: [0, 4, 7] });
    expect(pianoHands('N.C.')).toEqual({ left: null, right: [] });
  });
});
