import { describe, it, expect } from 'vitest';
import { groupBars, findSections, songSections, beatsPerBarOf, cleanSectionNames } from './bars.js';

const beatsOf = (n) => Array.from({ length: n }, (_, i) => i * 0.5);
const spans = (bars) => bars.map((b) => (b.pickup ? `(${b.start}-${b.end})` : `${b.start}-${b.end}`)).join(' ');

describe('groupBars', () => {
  it.each([
    ['4/4 from the first beat', { n: 10, beatsPerBar: 4 }, '0-4 4-8 8-10'],
    ['a pickup of one beat', { n: 9, beatsPerBar: 4, downbeat: 1 }, '(0-1) 1-5 5-9'],
    ['a downbeat past a bar is folded back', { n: 9, beatsPerBar: 4, downbeat: 5 }, '(0-1) 1-5 5-9'],
    ['3/4', { n: 7, beatsPerBar: 3 }, '0-3 3-6 6-7'],
    ['odd bars from the grid', { n: 11, barStarts: [2, 6, 8, 12, 8, -1] }, '(0-2) 2-6 6-8 8-11'],
    ['an empty grid falls back to counting', { n: 5, barStarts: [] }, '0-4 4-5'],
    ['nonsense metre', { n: 6, beatsPerBar: 0 }, '0-4 4-6'],
  ])('%s', (_, { n, ...opts }, want) => {
    expect(spans(groupBars({ beats: beatsOf(n), chords: Array(n).fill('C'), ...opts }))).toBe(want);
  });

  it('keeps each beat chord, missing ones as N.C., and no bars without beats', () => {
    expect(groupBars({ beats: beatsOf(4), chords: ['G', '', null, 'D/F#'] })[0].chords).toEqual(['G', 'N.C.', 'N.C.', 'D/F#']);
    expect(groupBars({ beats: [], chords: [] })).toEqual([]);
    expect(beatsPerBarOf({ timeSig: '6/8' })).toBe(6);
    expect(beatsPerBarOf({ timeSig: '<b>' })).toBe(4);
  });
});

// A chart from bar chords: each entry is one 4/4 bar of one chord, "x" a bar of silence.
function chart(barChords, { pickup = 0 } = {}) {
  const chords = [];
  for (let p = 0; p < pickup; p++) chords.push('D');
  for (const c of barChords) chords.push(...Array(4).fill(c === 'x' ? 'N.C.' : c));
  return { beats: beatsOf(chords.length), chords, downbeat: pickup };
}
const V = ['G', 'D', 'Em', 'C', 'G', 'D', 'C', 'C'];
const C = ['C', 'Am', 'F', 'G', 'C', 'Am', 'F', 'F'];
const B = ['Am', 'Bm', 'C', 'D'];
const layout = (song) => songSections(song).map((s) => `${s.label}${s.endBar - s.startBar}`).join(' ');

describe('findSections', () => {
  it.each([
    ['verse, chorus, verse, chorus, bridge, chorus ×2', [...V, ...C, ...V, ...C, ...B, ...C, ...C], 'A8 B8 A8 B8 C4 B8 B8'],
    ['an intro played once', ['G', 'C', 'G', 'D', ...V, ...C, ...V, ...C], 'A4 B8 C8 B8 C8'],
    ['silence around the music belongs to no section', ['x', 'x', ...V, ...V, 'x'], 'A8 A8'],
    ['nothing comes back', ['G', 'C', 'D', 'Em', 'Am', 'F', 'Bb', 'Eb'], ''],
    ['too short to have sections', ['G', 'C', 'G'], ''],
  ])('%s', (_, bars, want) => {
    expect(layout(chart(bars))).toBe(want);
  });

  it('hears a chorus again through a misheard beat', () => {
    const song = chart([...V, ...C, ...V, ...C]);
    song.chords[8 * 4 + 9] = 'Am'; // one beat of the first chorus
    song.chords[24 * 4 + 2] = 'N.C.'; // one of the second
    expect(layout(song)).toBe('A8 B8 A8 B8');
  });

  it('puts a pickup into the first section and keeps beat ranges right', () => {
    const song = chart([...V, ...V], { pickup: 2 });
    const sections = songSections(song);
    expect(sections.map((s) => [s.label, s.startBar, s.endBar, s.start, s.end])).toEqual([['A', 0, 9, 0, 34], ['A', 9, 17, 34, 66]]);
  });

  it('names sections by letter, from stored names kept clean', () => {
    const song = { ...chart([...V, ...C, ...V, ...C]), sectionNames: { A: ' Verse ', B: 'Chorus', C: 42, zz: 'x', D: '\u0000' } };
    expect(songSections(song).map((s) => s.name)).toEqual(['Verse', 'Chorus', 'Verse', 'Chorus']);
    expect(cleanSectionNames({ A: 'x'.repeat(100), B: '<b>Tag</b>' })).toEqual({ A: 'x'.repeat(40), B: '<b>Tag</b>' });
    expect(cleanSectionNames(['A'])).toEqual({});
    expect(findSections([])).toEqual([]);
  });
});
