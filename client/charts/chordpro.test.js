import { describe, it, expect } from 'vitest';
import { songToChordPro, setToChordPro, parseChordPro, compareChart, takeChartBar } from './chordpro.js';
import { songBars } from './bars.js';

const V = ['G', 'D', 'Em', 'C', 'G', 'D', 'C', 'C'];
const C = ['C', 'Am', 'F', 'G', 'C', 'Am', 'F', 'F'];
function song(barChords, extra = {}) {
  const chords = [];
  for (const c of barChords) chords.push(c, c, c, c);
  chords[5] = 'D/F#';
  return { id: 's1', title: 'Grace', artist: 'Choir', key: 'G', bpm: 72.4, timeSig: '4/4', beats: chords.map((_, i) => i * 0.8), chords, ...extra };
}
const flat = (chart) => chart.sections.flatMap((s) => s.bars.flat());

describe('ChordPro export', () => {
  it('writes the head, sections and bars', () => {
    const text = songToChordPro(song([...V, ...C, ...V, ...C], { sectionNames: { A: 'Verse', B: 'Chorus' } }), { capo: 2, note: 'start soft {x}' });
    const lines = text.split('\n');
    expect(lines.slice(0, 7)).toEqual(['{title: Grace}', '{artist: Choir}', '{key: G}', '{tempo: 72}', '{time: 4/4}', '{capo: 2}', '{comment: start soft x}']);
    expect(text).toContain('{start_of_verse: Verse}\n| [G] . . . | [D] [D/F#] [D] . | [Em] . . . | [C] . . . |');
    expect(text).toContain('{start_of_chorus: Chorus}');
    expect(text.match(/\{end_of_chorus\}/g)).toHaveLength(2);
  });

  it.each([
    ['letters, moved up two', { transpose: 2 }, 'A', ['A', 'E', 'E/G#']],
    ['Nashville numbers', { style: 'nashville' }, 'G', ['1', '5', '5/7']],
    ['Roman numerals', { style: 'roman' }, 'G', ['I', 'V', 'V/VII']],
  ])('reads back its own export: %s', (_, opts, key, firstChords) => {
    const s = song([...V, ...V]);
    const back = parseChordPro(songToChordPro(s, opts));
    expect(back.ok).toBe(true);
    expect(back.key).toBe(key);
    // Whatever the names, the chords come home as the song's own once moved back to its key.
    const cmp = compareChart(back, s);
    expect(cmp.differences).toEqual([]);
    expect(cmp.chartBars).toBe(songBars(s).length);
    expect(songToChordPro(s, opts)).toContain(`[${firstChords[0]}]`);
  });

  it('writes a set as one file, one song after another', () => {
    const text = setToChordPro([{ song: song(V), transpose: 0 }, { song: song(C, { title: 'Two' }), transpose: -2, note: 'end on IV' }]);
    const back = parseChordPro(text);
    expect(back.songs.map((x) => [x.title, x.key, x.comments])).toEqual([['Grace', 'G', []], ['Two', 'F', ['end on IV']]]);
  });
});

describe('ChordPro import', () => {
  it('takes section names and lists differing bars, one click away', () => {
    const s = song([...V, ...C, ...V, ...C]);
    const chart = parseChordPro([
      '{title: Grace}', '{key: A}', '{start_of_verse: Verse 1}',
      '| A . . . | E . . . | F#m . . . | D . . . |', '| A . . . | E . . . | D . . . | D . . . |', '{end_of_verse}',
      '{soc: Chorus}', '| [D] . [Bm] . | Bm . . . |', '{eoc}',
    ].join('\n'));
    expect(chart.ok).toBe(true);
    const cmp = compareChart(chart, s);
    expect(cmp.names).toEqual({ A: 'Verse', B: 'Chorus' });
    expect(cmp.differences.map((d) => [d.bar, d.chart.join(' ')])).toEqual([[1, 'D D D D'], [8, 'C C Am Am']]);
    const fixed = takeChartBar(s.chords, cmp.differences[1]);
    expect(fixed.slice(32, 36)).toEqual(['C', 'C', 'Am', 'Am']);
    expect(fixed.slice(28, 32)).toEqual(s.chords.slice(28, 32));
  });

  it('reads lyric charts for their names and leaves unknown directives aside, as text', () => {
    const chart = parseChordPro('{title: <img src=x onerror=alert(1)>}\n{x_pdf_exec: rm -rf}\n{start_of_bridge}\n[G]Amazing [D/F#]grace\n{end_of_bridge}\n');
    expect(chart.ok).toBe(true);
    expect(chart.title).toBe('<img src=x onerror=alert(1)>');
    expect(chart.ignored).toEqual(['x_pdf_exec']);
    expect(chart.sections).toEqual([{ name: 'Bridge', bars: [], chords: ['G', 'D/F#'] }]);
  });

  it.each([
    ['empty', '  \n\n', 'The file is empty.'],
    ['binary', 'PK\u0003\u0004\u0000\u0000chords', 'This is not a text file'],
    ['undecodable', '\ufffd'.repeat(50), 'This is not a text file'],
    ['10 MB', '{title: x}\n'.repeat(1_000_000), 'larger than 1 MB'],
    ['an open bracket', '{title: x}\n[G]Amazing [D grace', 'Line 2: a “[” has no matching “]”.'],
    ['a nested bracket', '[G[D]]', 'Line 1'],
    ['an open directive', '{title: x\n[G]', 'Line 1: a directive is not closed'],
    ['a bar of nonsense', '| G . . . | <script> . . . |', 'Line 1: “<script>” is not a chord.'],
  ])('refuses a file that is %s', (_, text, message) => {
    const r = parseChordPro(text);
    expect(r.ok).toBe(false);
    expect(r.error.en).toContain(message);
    expect(r.error.fr).toBeTruthy();
  });
});
