// @vitest-environment happy-dom
import { describe, it, expect } from 'vitest';
import { keyChoices, moveEntry, playable, entriesOf, stageAction, serviceLabel } from './set-model.js';
import { beatAt, barOfBeat, countInPosition, nextChange, stageTempo, barWindow } from './stage-clock.js';
import { setPrintHtml } from './set-print.js';

describe('set entries', () => {
  it('offers the keys each transposition lands in, naming the shapes under a capo', () => {
    expect(keyChoices('G').map((c) => c.key).join(' ')).toBe('D Eb E F Gb G Ab A Bb B C Db');
    expect(keyChoices('Em').find((c) => c.transpose === 0)).toEqual({ transpose: 0, key: 'Em', shapes: null });
    expect(keyChoices('A', 2).find((c) => c.transpose === 0)).toEqual({ transpose: 0, key: 'A', shapes: 'G' });
    expect(keyChoices('')).toEqual([]);
  });

  it('moves, cleans and skips removed songs', () => {
    const list = ['a', 'b', 'c', 'd'];
    expect(moveEntry(list, 0, 2)).toEqual(['b', 'c', 'a', 'd']);
    expect(moveEntry(list, 3, 0)).toEqual(['d', 'a', 'b', 'c']);
    expect(moveEntry(list, 0, 4)).toBe(list);
    const entries = entriesOf({ entries: [{ songId: 1, transpose: 40, note: null, song: { id: 1 } }, { songId: 'x', transpose: -3, song: null }, { songId: 'y', song: { id: 'y' } }] });
    expect(entries.map((e) => [e.songId, e.transpose, e.note])).toEqual([['1', 11, ''], ['x', -3, ''], ['y', 0, '']]);
    expect(playable(entries).map((e) => e.index)).toEqual([0, 2]);
  });

  it.each([
    ['PageDown', 'next'], ['ArrowRight', 'next'], ['Enter', 'next'], ['ArrowDown', 'next'],
    ['PageUp', 'previous'], ['ArrowLeft', 'previous'], ['ArrowUp', 'previous'],
    [' ', 'toggle'], ['?', 'help'], ['Escape', 'leave'], ['a', null], ['Tab', null],
  ])('stage key %j → %s', (key, action) => {
    expect(stageAction(key)).toBe(action);
  });

  it('writes the service time as a local date in both languages', () => {
    expect(serviceLabel('2026-12-20T09:30', 'en')).toBe('Sunday, 20 December 2026, 09:30');
    expect(serviceLabel('2026-12-20', 'fr')).toBe('dimanche 20 décembre 2026');
    expect(serviceLabel(null)).toBe('');
  });
});

describe('the stage clock', () => {
  const beats = [0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5];
  const bars = [{ start: 0, end: 1 }, { start: 1, end: 5 }, { start: 5, end: 9 }];
  it.each([[0, -1, 0], [0.5, 0, 0], [1.2, 1, 1], [3.4, 5, 2], [99, 8, 2]])('at %ss: beat %i, bar %i', (t, beat, bar) => {
    expect(beatAt(beats, t)).toBe(beat);
    expect(barOfBeat(bars, beat)).toBe(bar);
  });

  it('counts one bar in at the tempo, then walks the beats and stops at the end', () => {
    // 120 BPM: a beat every half second, four to count.
    expect([0, 0.6, 1.9].map((t) => countInPosition(t, 120, 4, 10).count)).toEqual([1, 2, 4]);
    expect(countInPosition(2.0, 120, 4, 10)).toEqual({ count: 0, beat: 0, done: false });
    expect(countInPosition(3.1, 120, 4, 10).beat).toBe(2);
    expect(countInPosition(7.0, 120, 4, 10)).toEqual({ count: 0, beat: 9, done: true });
    expect([stageTempo({ bpm: 72 }), stageTempo({ beats: [0, 0.5, 1, 1.5] }), stageTempo({})]).toEqual([72, 120, 80]);
  });

  it('names the next change and keeps 4 to 8 bars in view', () => {
    expect(nextChange(['G', 'G', 'N.C.', 'G', 'D'], 0)).toBe('D');
    expect(nextChange(['G', 'G'], 1)).toBe(null);
    const many = Array.from({ length: 10 }, (_, i) => i);
    expect(barWindow(many, 0).bars).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(barWindow(many, 8)).toEqual({ start: 6, bars: [6, 7, 8, 9] });
  });
});

describe('the printed set', () => {
  const song = (title, key, chords) => ({
    title, artist: 'A & B', key, bpm: 70, timeSig: '4/4', beats: chords.map((_, i) => i), chords,
  });
  const chords = ['G', 'G', 'D/F#', 'D', 'Em', 'Em', 'C', 'C'];
  it('puts each song on its page with its key, note and chart in the chosen names, all escaped', () => {
    const items = [
      { song: song('<b>One</b>', 'G', chords), transpose: 2, note: '<script>x</script> end on IV' },
      { song: null, transpose: 0, note: '' },
      { song: song('Two', 'Em', chords), transpose: 0, note: '' },
    ];
    const doc = new DOMParser().parseFromString(setPrintHtml({ name: 'Sunday' }, items, { style: 'nashville', lang: 'en' }), 'text/html');
    const pages = [...doc.querySelectorAll('.ps-song')];
    expect(pages).toHaveLength(2);
    expect(pages[0].querySelector('h2').textContent).toBe('<b>One</b>');
    expect(pages[0].querySelector('.ps-facts').textContent).toBe('Key A maj · Tempo 70 BPM · Time 4/4');
    expect(pages[0].querySelector('.ps-note').textContent).toBe('Note: <script>x</script> end on IV');
    expect(doc.querySelector('script')).toBe(null);
    expect([...pages[0].querySelectorAll('.pc-cell')].map((c) => c.textContent).join(' ')).toBe('1 . 5/7 5 6m . 4 .');
    // Em: numbers from the relative major, so the same chords read the same.
    expect([...pages[1].querySelectorAll('.pc-cell')].map((c) => c.textContent).join(' ')).toBe('1 . 5/7 5 6m . 4 .');
    const fr = new DOMParser().parseFromString(setPrintHtml({ name: 'Dimanche' }, items, { style: 'letters', lang: 'fr' }), 'text/html');
    expect(fr.querySelector('.ps-facts').textContent).toBe('Tonalité La maj · Tempo 70 BPM · Mesure 4/4');
    expect([...fr.querySelectorAll('.ps-song')[0].querySelectorAll('.pc-cell')].map((c) => c.textContent).slice(0, 4)).toEqual(['La', '.', 'Mi/Sol#', 'Mi']);
  });
});
