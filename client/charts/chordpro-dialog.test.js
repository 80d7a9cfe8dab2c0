// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { chordProDialog } from './chordpro-dialog.js';

const bars = (list) => list.flatMap((c) => [c, c, c, c]);
const SONG = { id: 's1', title: 'Grace', key: 'G', bpm: 120, duration: 16, beats: bars(['G', 'D', 'Em', 'C']).map((_, i) => i * 0.5), chords: bars(['G', 'D', 'Em', 'C']) };

const waitFor = async (check) => {
  for (let i = 0; i < 200; i++) {
    const v = check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error('timed out');
};

async function choose(modal, file) {
  const input = modal.querySelector('[data-cp-file]');
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  input.dispatchEvent(new Event('change'));
}

beforeEach(() => {
  document.body.innerHTML = '<div id="modal-root"></div><div id="toast-root"></div>';
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

describe('the ChordPro dialog', () => {
  test('members only export; a bad file is refused whole with a message shown as text', async () => {
    expect(chordProDialog(SONG).querySelector('[data-cp-file]')).toBe(null);
    document.body.innerHTML = '<div id="modal-root"></div><div id="toast-root"></div>';
    const modal = chordProDialog(SONG, { admin: true });
    for (const [file, message] of [
      [new File(['x'.repeat(1024 * 1024 + 1)], 'big.cho'), 'larger than 1 MB'],
      [new File([new Uint8Array([0x50, 0x4b, 0, 0, 1, 2])], 'set.zip'), 'not a text file'],
      [new File(['| G . . . | <img src=x onerror=alert(1)> |'], 'bad.cho'), 'is not a chord'],
    ]) {
      await choose(modal, file);
      const error = await waitFor(() => modal.querySelector('[data-cp-error]'));
      expect(error.textContent).toContain(message);
      modal.querySelector('[data-cp-result]').textContent = '';
      expect(modal.querySelector('img')).toBe(null);
    }
  });

  test('offers the chart’s names and takes one differing bar into the song', async () => {
    const saved = [];
    vi.stubGlobal('fetch', vi.fn(async (url, init) => {
      const body = JSON.parse(init.body);
      saved.push(body);
      const answer = { ...SONG, ...(body.analysis ? { chords: body.analysis.chords } : {}), sectionNames: body.sectionNames ?? {} };
      return new Response(JSON.stringify(answer), { status: 200, headers: { 'content-type': 'application/json' } });
    }));
    const changes = [];
    const modal = chordProDialog(SONG, { admin: true, onChange: (s) => changes.push(s) });
    const chart = '{title: Grace}\n{key: G}\n{x_unknown: <b>}\n{sov: Verse 1}\n| G . . . | D . . . | Em . . . | Am . . . |\n{eov}\n';
    await choose(modal, new File([chart], 'grace.cho'));
    await waitFor(() => modal.querySelector('[data-take]'));
    expect(modal.querySelector('[data-cp-ignored]').textContent).toContain('x_unknown');
    expect(modal.querySelectorAll('.cp-diff')).toHaveLength(1);
    expect(modal.querySelector('.cp-theirs').textContent).toBe('Am · · ·');
    modal.querySelector('[data-take]').click();
    await waitFor(() => modal.querySelector('[data-cp-same]'));
    expect(saved[0].analysis.chords.slice(12, 16)).toEqual(['Am', 'Am', 'Am', 'Am']);
    expect(saved[0].analysis.chords.slice(0, 12)).toEqual(SONG.chords.slice(0, 12));
    expect(changes.at(-1).chords.slice(12, 16)).toEqual(['Am', 'Am', 'Am', 'Am']);
  });
});
