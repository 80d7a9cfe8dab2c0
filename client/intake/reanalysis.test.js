import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const analyze = vi.fn();
vi.mock('../../engine/js/analyzer.js', () => ({ Analyzer: { analyze: (...args) => analyze(...args) } }));
vi.mock('./decode.js', () => ({ decodeToMono: async () => ({ mono: new Float32Array(8), sampleRate: 44100 }) }));

const { reanalyseSongDialog } = await import('./reanalysis.js');
const { setLang } = await import('../frame/lang.js');

const $ = (sel) => document.querySelector(sel);
const song = { id: 's1', title: 'Grace', audioUrl: '/audio/s1.wav' };
const record = (fields = {}) => ({ bpm: 90, key: 'G', duration: 2, beats: [0.5, 1], chords: ['G', 'D/F#'], vocabulary: 'extended', ...fields });

let patches;
beforeEach(() => {
  document.body.innerHTML = '<div id="toast-root"></div><div id="modal-root"></div>';
  localStorage.clear();
  setLang('en');
  patches = [];
  analyze.mockReset();
  vi.stubGlobal('fetch', vi.fn(async (url, init = {}) => {
    if (url === '/audio/s1.wav') return new Response(new Uint8Array(8));
    patches.push([url, JSON.parse(init.body)]);
    return new Response(JSON.stringify({ id: 's1' }), { headers: { 'content-type': 'application/json' } });
  }));
});
afterEach(() => vi.unstubAllGlobals());

describe('re-analysing one song', () => {
  it('warns, analyses with the chord detail setting and stores the whole record', async () => {
    localStorage.setItem('tonalia.prefs', '{"chordDetail":"simple"}');
    analyze.mockImplementation(async (mono, rate, onProgress, options) => {
      onProgress(0.5);
      return record({ vocabulary: options.vocabulary });
    });
    const saved = vi.fn();
    reanalyseSongDialog(song, { onSaved: saved });
    expect($('.modal-text').textContent).toMatch(/Chords edited by hand and corrected details are replaced/);
    expect($('.ra-note').textContent).toBe('Chord detail: Simple (triads and sevenths)');
    $('[data-reanalyse]').click();
    await vi.waitFor(() => expect(saved).toHaveBeenCalled());
    expect(analyze.mock.calls[0][3]).toEqual({ vocabulary: 'standard' });
    expect(patches).toEqual([['/api/songs/s1', { analysis: record({ vocabulary: 'standard' }) }]]);
    expect($('.modal')).toBeNull();
  });

  it('finding no music keeps the chords unless saved anyway', async () => {
    setLang('fr');
    analyze.mockResolvedValue(record({ chords: ['N.C.', 'N.C.'], noMusic: true }));
    reanalyseSongDialog(song);
    $('[data-reanalyse]').click();
    await vi.waitFor(() => expect($('.ra-label').textContent).toBe('Aucune musique trouvée dans cet enregistrement'));
    expect(patches).toEqual([]);
    expect($('[data-close]').textContent).toBe('Garder les accords actuels');
    expect($('[data-reanalyse]').textContent).toBe('Enregistrer quand même');
    $('[data-reanalyse]').click();
    await vi.waitFor(() => expect(patches).toHaveLength(1));
    expect(analyze).toHaveBeenCalledTimes(1);
  });

  it('a recording that cannot be fetched is said so and nothing is stored', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
    reanalyseSongDialog(song);
    $('[data-reanalyse]').click();
    await vi.waitFor(() => expect($('.form-err').textContent).toBe('The recording could not be fetched (404).'));
    expect(analyze).not.toHaveBeenCalled();
    expect($('[data-reanalyse]').disabled).toBe(false);
  });
});
