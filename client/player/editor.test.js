// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../frame/lang.js';
import { normalizeSong } from './timeline.js';
import { chordEditor, editorOpen, editorPreselect, editorRange, runAlternatives, shiftMessage, shiftSync, shiftedBeats, storedLabel } from './editor.js';

function stateOf(song, over = {}) {
  return { song: normalizeSong(song), view: { transpose: 0, capo: 0, simplify: true, instrument: 'piano', loop: { a: null, b: null }, ...over }, dom: {}, curBeat: 0 };
}
const beats = (n) => Array.from({ length: n }, (_, i) => i * 0.5);

afterEach(() => {
  setLang('en');
  document.body.replaceChildren();
});

describe('editor range and preselection', () => {
  const song = { key: 'C', beats: beats(5), chords: ['C', 'C7', 'C7', 'G', 'Bm7b5'] };
  test.each([
    // simplify, clicked beat (0-based), range, preselected root and quality
    [true, 1, [0, 2], 0, ''],
    [false, 1, [1, 2], 0, '7'],
    [false, 0, [0, 0], 0, ''],
    [true, 3, [3, 3], 7, ''],
    // a quality the editor does not offer stays preselected
    [false, 4, [4, 4], 11, 'm7b5'],
  ])('simplify %s, beat %i covers %j and preselects %i%s', (simplify, b, [from, to], root, quality) => {
    const s = stateOf(song, { simplify });
    expect(editorRange(s, b)).toEqual({ from, to });
    expect(editorPreselect(s, b)).toEqual({ root, quality, bass: null });
  });

  test('a slash chord preselects its bass in the display key', () => {
    const s = stateOf({ key: 'G', beats: beats(2), chords: ['D/F#', 'G'] }, { simplify: false, transpose: 2 });
    expect(editorPreselect(s, 0)).toEqual({ root: 4, quality: '', bass: 8 });
  });

  test('no chord and unreadable labels preselect C major; one beat only is that beat', () => {
    const s = stateOf({ key: 'C', beats: beats(3), chords: ['N.C.', 'N.C.', 'Xx'] });
    expect(editorPreselect(s, 0)).toEqual({ root: 0, quality: '', bass: null });
    expect(editorPreselect(s, 2)).toEqual({ root: 0, quality: '', bass: null });
    expect(editorRange(s, 1, true)).toEqual({ from: 1, to: 1 });
  });
});

describe('stored labels', () => {
  test.each([
    // key, transpose, chosen root and quality (display), stored
    ['G', 2, 9, '', 'G'],
    ['F', 0, 10, '', 'A#'],
    ['F', -2, 8, 'm7', 'A#m7'],
    ['C', 0, 0, 'sus4', 'Csus4'],
    ['Eb', 3, 6, '7', 'D#7'],
    // The bass goes back to the song's key with the chord; a bass on the root is none.
    ['G', 2, 4, '', 'D/F#', 8],
    ['F', 0, 10, '', 'A#/D', 2],
    ['C', 0, 0, 'm7', 'Cm7', 0],
  ])('key %s at %i: %i%s is stored as %s', (key, transpose, root, quality, stored, bass = null) => {
    expect(storedLabel(stateOf({ key, beats: [0], chords: ['C'] }, { transpose }), root, quality, bass)).toBe(stored);
  });
});

describe('alternatives', () => {
  const alternatives = [
    [{ label: 'Em7', score: 0.8 }, { label: 'G6', score: 0.4 }],
    [{ label: 'F#m/D', score: 0.9 }],
    [],
  ];
  const song = { key: 'G', beats: beats(6), chords: ['G', 'G', 'D/F#', 'D/F#', 'D/F#', 'Em'], alternatives };

  test('each run offers its own list, shown transposed, with a share of the best score', () => {
    const s = stateOf(song, { simplify: false, transpose: 2 });
    expect(runAlternatives(s, 1)).toEqual([
      { label: 'Em7', shown: 'F#m7', share: 0.8, score: 0.8 },
      { label: 'G6', shown: 'A6', share: 0.4, score: 0.4 },
    ]);
    expect(runAlternatives(s, 4).map((a) => a.shown)).toEqual(['G#m/E']);
    expect(runAlternatives(s, 5)).toEqual([]);
  });

  test.each([
    ['no list', undefined],
    ['lists out of step with the runs (the chords were edited since)', alternatives.slice(0, 2)],
    ['malformed entries', [[{ label: 3, score: 'x' }, null, { label: 'Hm', score: 1 }], [], []]],
  ])('%s: nothing offered', (_, lists) => {
    expect(runAlternatives(stateOf({ ...song, alternatives: lists }), 0)).toEqual([]);
  });
});

describe('shifting the timing', () => {
  test('floors at 0 and rounds to the millisecond', () => {
    expect(shiftedBeats([0.1, 0.25, 2.0004, 10], -0.25)).toEqual([0, 0, 1.75, 9.75]);
    expect(shiftedBeats([0, 1.2345], 0.25)).toEqual([0.25, 1.485]);
  });

  test.each([
    [-0.25, 'en', 'Chord timing moved \u22120.25 s for everyone'],
    [0.25, 'en', 'Chord timing moved +0.25 s for everyone'],
    [-0.25, 'fr', 'Temps des accords décalé de \u22120,25 s pour tout le monde'],
    [0.25, 'fr', 'Temps des accords décalé de +0,25 s pour tout le monde'],
  ])('%d in %s reads "%s"', (step, lang, text) => {
    expect(shiftMessage(step, lang)).toBe(text);
  });

  test('the page keeps the shifted times when the service refuses, and sends the whole grid', async () => {
    const s = stateOf({ id: 's1', key: 'G', bpm: 120, duration: 3, beats: [0.1, 1, 2], chords: ['G', 'C', 'D'] });
    const request = vi.fn(async () => {
      throw new Error('Administrators only.');
    });
    await shiftSync(s, -0.25, { request });
    expect(request).toHaveBeenCalledWith('/api/songs/s1', {
      method: 'PATCH',
      json: { analysis: { bpm: 120, key: 'G', duration: 3, beats: [0, 0.75, 1.75], chords: ['G', 'C', 'D'] } },
    });
    expect(s.song.beats).toEqual([0, 0.75, 1.75]);
    const none = stateOf({ id: 's2', beats: [], chords: [] });
    await shiftSync(none, 0.25, { request });
    expect(request).toHaveBeenCalledTimes(1);
  });
});

describe('the editor popover', () => {
  const open = (over = {}, request = vi.fn(async (_p, { json }) => ({ chords: Array(6).fill(json.edit.label) }))) => {
    const s = stateOf({ id: 'x', key: 'G', beats: beats(6), chords: ['G', 'G', 'G', 'G', 'C', 'D'] }, { transpose: 2, ...over });
    const cell = document.createElement('button');
    document.body.appendChild(cell);
    const pop = chordEditor(s, 2, cell, { request });
    return { s, cell, pop, request };
  };

  test('shows the run in 1-based beats with the display spelling, and applies to one beat when asked', async () => {
    const { s, cell, pop, request } = open();
    expect(pop.querySelector('.ed-head').textContent).toBe('Edit (beats 1–4)');
    expect([...pop.querySelectorAll('[data-r]')].map((b) => b.textContent).slice(0, 4)).toEqual(['C', 'C#', 'D', 'D#']);
    expect(pop.querySelector('[data-r].sel').textContent).toBe('A');
    expect(pop.querySelectorAll('[data-q]')).toHaveLength(10);
    expect(cell.classList.contains('editing')).toBe(true);
    pop.querySelector('[data-q="m"]').click();
    pop.querySelector('#ed-beat-only').checked = true;
    pop.querySelector('[data-apply]').click();
    await vi.waitFor(() => expect(editorOpen()).toBe(null));
    expect(request.mock.calls[0][1].json).toEqual({ edit: { from: 2, to: 2, label: 'Gm' } });
    expect(cell.classList.contains('editing')).toBe(false);
    expect(pop.isConnected).toBe(false);
  });

  test('sets a bass, or takes an alternative in one click, stored in the song key', async () => {
    const alternatives = [[{ label: 'Em7', score: 0.7 }], [], []];
    const first = open({ simplify: false });
    expect([...first.pop.querySelectorAll('[data-b]')].map((b) => b.textContent)).toEqual(
      ['none', 'C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']);
    expect(first.pop.querySelector('[data-b].sel').textContent).toBe('none');
    expect(first.pop.querySelector('.alt-row')).toBeNull();
    first.pop.querySelector('[data-b="1"]').click();
    expect(first.pop.querySelector('[data-b].sel').textContent).toBe('C#');
    first.pop.querySelector('[data-apply]').click();
    await vi.waitFor(() => expect(editorOpen()).toBe(null));
    // A/C# at +2 in G is G/B in the song's key.
    expect(first.request.mock.calls[0][1].json.edit).toEqual({ from: 0, to: 3, label: 'G/B' });

    const request = vi.fn(async (_p, { json }) => ({ chords: Array(6).fill(json.edit.label) }));
    const s = stateOf({ id: 'x', key: 'G', beats: beats(6), chords: ['G', 'G', 'G', 'G', 'C', 'D'], alternatives }, { transpose: 2, simplify: false });
    setLang('fr');
    const pop = chordEditor(s, 1, null, { request });
    expect(pop.querySelector('.ed-head').textContent).toBe('Modifier (temps 1–4)');
    expect(pop.querySelector('.alt-pick').textContent).toBe('Fa#m7');
    expect(pop.querySelector('.alt-bar > span').style.width).toBe('70%');
    pop.querySelector('[data-alt]').click();
    await vi.waitFor(() => expect(editorOpen()).toBe(null));
    expect(request.mock.calls[0][1].json.edit).toEqual({ from: 0, to: 3, label: 'Em7' });
  });

  test('a refused edit leaves the editor open; N.C. sends no chord; cancel sends nothing', async () => {
    const request = vi.fn(async () => {
      throw new Error('Beats 0–3 are outside the song.');
    });
    const { s, pop } = open({}, request);
    pop.querySelector('[data-nc]').click();
    await vi.waitFor(() => expect(request).toHaveBeenCalledTimes(1));
    expect(request.mock.calls[0][1].json.edit).toEqual({ from: 0, to: 3, label: 'N.C.' });
    expect(editorOpen()).toBe(pop);
    pop.querySelector('[data-cancel]').click();
    expect(editorOpen()).toBe(null);
    expect(document.querySelectorAll('.popover')).toHaveLength(0);
  });

  test('Escape closes it from any of its controls, the "this beat only" box too', () => {
    for (const target of ['#ed-beat-only', '[data-r="0"]', '[data-apply]']) {
      const { cell, pop, request } = open();
      const control = pop.querySelector(target);
      control.focus();
      control.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      expect(editorOpen(), target).toBe(null);
      expect(pop.isConnected, target).toBe(false);
      expect(document.activeElement, target).toBe(cell);
      expect(request).not.toHaveBeenCalled();
    }
  });
});
