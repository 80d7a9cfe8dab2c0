import { describe, it, expect, afterEach } from 'vitest';
import {
  fingerNumbers, fretDiagram, pianoDiagram, referenceKeyboard, chordDiagram, sizedChordDiagram,
  bigChordDiagram, bindPlayerView,
} from './diagrams.js';
import { lruMemo } from './lru.js';
import { guitarShape } from './voicings.js';

const svg = (markup) => {
  const host = document.createElement('div');
  host.innerHTML = markup;
  return host.querySelector('svg');
};
const size = (el) => [el.getAttribute('width'), el.getAttribute('height')];

describe('fingerNumbers', () => {
  it.each([
    ['F barre: every string on the barre fret is 1', guitarShape('F'), { 0: 1, 4: 1, 5: 1, 3: 2, 1: 3, 2: 4 }],
    ['five fretted strings, no barre: 1, 2, 3, 4, 4', { frets: [1, 2, 3, 4, 4, -1], baseFret: 1, barre: null }, { 0: 1, 1: 2, 2: 3, 3: 4, 4: 4 }],
    ['C: lowest fret first', guitarShape('C'), { 4: 1, 2: 2, 1: 3 }],
    ['no shape', null, {}],
  ])('%s', (_, shape, want) => {
    expect(fingerNumbers(shape)).toEqual(want);
  });
});

describe('fretDiagram', () => {
  it('draws dots, rings, mutes and finger numbers for a shape', () => {
    const el = svg(fretDiagram(guitarShape('C'), 6, 84, 100, true));
    expect(el.getAttribute('viewBox')).toBe('0 0 96 116');
    expect(size(el)).toEqual(['84', '100']);
    expect(el.querySelectorAll('circle[r="5.8"]')).toHaveLength(3);
    expect(el.querySelectorAll('circle[r="3.4"]')).toHaveLength(2);
    expect([...el.querySelectorAll('text')].map((t) => t.textContent).sort()).toEqual(['1', '2', '3', 'x']);
    // The nut is drawn thick when the diagram starts at the first fret.
    expect(el.querySelector('line').getAttribute('stroke-width')).toBe('3');
  });

  it('labels a shape higher up the neck with its base fret and no nut', () => {
    const shape = guitarShape('C#7');
    expect(shape.baseFret).toBe(4);
    const el = svg(fretDiagram(shape, 6));
    expect(el.querySelector('text[font-size="10"]').textContent).toBe('4');
    expect([...el.querySelectorAll('line')].every((l) => l.getAttribute('stroke-width') === '1.1')).toBe(true);
    expect(el.querySelector('rect[rx="5.5"]')).not.toBeNull();
  });

  it('draws an empty picture of the requested size when there is no shape', () => {
    const el = svg(fretDiagram(null, 4, 72, 86));
    expect(size(el)).toEqual(['72', '86']);
    expect(el.children).toHaveLength(0);
  });
});

describe('keyboards', () => {
  it('lights the chord on the player keyboard with the root in its own colour', () => {
    const el = svg(pianoDiagram('D'));
    const fills = [...el.querySelectorAll('rect')].map((r) => r.getAttribute('fill'));
    // White keys C D E F G A B, then black C# D# F# G# A#.
    expect(fills).toEqual(['#ececef', '#2ecc71', '#ececef', '#ececef', '#ececef', '#74dd9c', '#ececef',
      '#141416', '#141416', '#27ae60', '#141416', '#141416']);
  });

  it('tells C6 from Am7 only by the root colour', () => {
    const lit = (symbol) => [...svg(referenceKeyboard(symbol)).querySelectorAll('rect')]
      .filter((r) => r.getAttribute('stroke') === '#17382C')
      .map((r) => [r.dataset.pc, r.getAttribute('fill')]);
    expect(lit('C6')).toEqual([['0', '#A9D583'], ['4', '#C7E8A8'], ['7', '#C7E8A8'], ['9', '#C7E8A8']]);
    expect(lit('Am7')).toEqual([['0', '#C7E8A8'], ['4', '#C7E8A8'], ['7', '#C7E8A8'], ['9', '#A9D583']]);
  });

  it('puts a slash chord\'s bass alone in the left hand octave, marked', () => {
    const el = svg(pianoDiagram('G/B', 100, 72));
    expect(el.getAttribute('viewBox')).toBe('0 0 226 86');
    expect(size(el)).toEqual(['150', '72']);
    const fills = [...el.querySelectorAll('rect')].map((r) => r.getAttribute('fill'));
    // Left octave: only B, in the bass colour; right octave: G (root) B D.
    expect(fills.slice(0, 12)).toEqual(['#ececef', '#ececef', '#ececef', '#ececef', '#ececef', '#ececef', '#4d8cff',
      '#141416', '#141416', '#141416', '#141416', '#141416']);
    expect(fills.slice(12)).toEqual(['#ececef', '#74dd9c', '#ececef', '#ececef', '#2ecc71', '#ececef', '#74dd9c',
      '#141416', '#141416', '#141416', '#141416', '#141416']);
    expect(el.querySelector('.bass-mark').textContent).toBe('L');
    expect(svg(pianoDiagram('G')).getAttribute('viewBox')).toBe('0 0 114 86');
  });

  it('draws nothing for no chord', () => {
    expect(pianoDiagram('N.C.')).toBe('');
    expect(referenceKeyboard('N.C.')).toBe('');
    expect(referenceKeyboard('')).toBe('');
  });
});

describe('lruMemo', () => {
  it('evicts the least recently used entry at the 257th, and a hit refreshes an entry', () => {
    const rendered = [];
    const draw = lruMemo((k) => { rendered.push(k); return `<${k}>`; }, (k) => String(k));
    for (let k = 0; k < 256; k++) draw(k);
    draw(0); // 0 is now the most recent; 1 is the oldest
    draw(256);
    expect(draw.cache.size).toBe(256);
    expect(draw.cache.has('1')).toBe(false);
    expect(draw.cache.has('0')).toBe(true);
    rendered.length = 0;
    draw(0);
    draw(1);
    expect(rendered).toEqual([1]);
  });

  it('keys fretted diagrams by the picture, not the chord name', () => {
    const before = fretDiagram.cache.size;
    const a = fretDiagram(guitarShape('A#'), 6, 50, 60);
    const b = fretDiagram(guitarShape('Bb'), 6, 50, 60);
    expect(b).toBe(a);
    expect(fretDiagram.cache.size).toBe(before + 1);
    expect([...fretDiagram.cache.keys()].at(-1)).toBe('-1,1,3,3,3,1|1|1.1.5|6|50|60|0|0');
  });
});

describe('instrument sizes', () => {
  afterEach(() => bindPlayerView());

  it.each([
    ['piano', () => chordDiagram('C', false), ['96', '72']],
    ['piano', () => chordDiagram('C', true), ['140', '104']],
    ['guitar', () => chordDiagram('C', false), ['72', '86']],
    ['ukulele', () => chordDiagram('C', true), ['100', '118']],
    ['piano', () => sizedChordDiagram('C', 100, 100), ['100', '72']],
    ['guitar', () => sizedChordDiagram('C', 100, 100), ['100', '100']],
    ['piano', () => bigChordDiagram('C'), ['640', '300']],
    ['ukulele', () => bigChordDiagram('C'), ['300', '380']],
    ['guitar', () => bigChordDiagram('C'), ['320', '400']],
  ])('%s: %s', (instrument, draw, want) => {
    bindPlayerView({ instrument: () => instrument });
    expect(size(svg(draw()))).toEqual(want);
  });

  it.each([
    ['guitar', 'G/B', 'en', ''],
    ['guitar', 'Bb/D', 'en', 'bass: D'],
    ['guitar', 'Bb/D', 'fr', 'basse : Ré'],
    ['ukulele', 'G/B', 'fr', 'basse : Si'],
    ['ukulele', 'G/D', 'en', ''],
    ['ukulele', 'F#/A#', 'en', 'bass: A#'],
  ])('%s %s (%s) names the bass beneath the shape only when the shape lacks it: "%s"', (instrument, symbol, lang, caption) => {
    bindPlayerView({ instrument: () => instrument });
    document.documentElement.lang = lang;
    try {
      const host = document.createElement('div');
      host.innerHTML = sizedChordDiagram(symbol, 100, 100);
      expect(host.querySelector('.dg-bass')?.textContent ?? '').toBe(caption);
    } finally {
      document.documentElement.lang = 'en';
    }
  });

  it('draws the capo-adjusted chord with finger numbers on the large card', () => {
    bindPlayerView({ instrument: () => 'guitar', shapeChord: () => 'A' });
    const el = svg(bigChordDiagram('B'));
    expect(el.querySelector('rect[rx="5.5"]')).not.toBeNull(); // A's barre on fret 2
    expect([...el.querySelectorAll('text')].map((t) => t.textContent)).toContain('1');
  });
});
