import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppState } from '../frame/api.js';
import { setLang } from '../frame/lang.js';
import { detailChanges, editDetailsDialog, keyChoices } from './song-details.js';

const SONG = { id: 's1', title: 'waltz Bb 3 4', artist: 'Unknown artist', key: 'Bb', bpm: 96.04, timeSig: '4/4' };
const form = (fields) => ({ title: SONG.title, artist: '', key: 'Bb', bpm: '96', timeSignature: '4/4', ...fields });

beforeEach(() => {
  document.body.innerHTML = '<div id="toast-root"></div><div id="modal-root"></div>';
  setLang('en');
});
afterEach(() => vi.unstubAllGlobals());

describe('song details', () => {
  it.each([
    ['nothing changed', {}, { changes: {} }],
    ['title and artist, trimmed', { title: ' Waltz in B flat ', artist: ' Ana ' }, { changes: { title: 'Waltz in B flat', artist: 'Ana' } }],
    ['key, tempo and time signature', { key: 'Gm', bpm: '120,5', timeSignature: '3/4' }, { changes: { key: 'Gm', bpm: 120.5, timeSignature: '3/4' } }],
    ['an empty title', { title: '  ' }, { error: 'The title cannot be empty.' }],
    ['a title too long', { title: 'x'.repeat(201) }, { error: 'Title and artist are limited to 200 characters.' }],
    ['a tempo out of range', { bpm: '900' }, { error: 'The tempo must be between 20 and 400 BPM.' }],
    ['a tempo that is no number', { bpm: 'fast' }, { error: 'The tempo must be between 20 and 400 BPM.' }],
    ['a key outside the list', { key: 'H' }, { error: 'Choose a key from the list.' }],
    ['a time signature outside the list', { timeSignature: '4/3' }, { error: 'Choose a time signature from the list.' }],
  ])('%s', (_, fields, expected) => {
    expect(detailChanges(SONG, form(fields))).toEqual(expected);
  });

  it('offers the 24 keys, each spelled as it prefers', () => {
    const keys = keyChoices();
    expect(keys).toHaveLength(24);
    expect(keys).toContain('Bb');
    expect(keys).toContain('F#m');
    expect(keys).not.toContain('A#');
  });

  it('sends only what changed and updates the song everywhere in memory; a refusal stays in the dialog', async () => {
    const song = { ...SONG };
    AppState.songs = [{ ...SONG }];
    const sent = [];
    let refuse = true;
    vi.stubGlobal('fetch', vi.fn(async (url, init = {}) => {
      if (init.method === 'PATCH') {
        sent.push(JSON.parse(init.body));
        if (refuse) return new Response(JSON.stringify({ error: 'Unknown key.' }), { status: 400, headers: { 'content-type': 'application/json' } });
        return new Response(JSON.stringify({ ...song, title: 'Waltz' }), { status: 200, headers: { 'content-type': 'application/json' } });
      }
      return new Response('[]', { status: 200, headers: { 'content-type': 'application/json' } });
    }));
    const saved = vi.fn();
    editDetailsDialog(song, { onSaved: saved });
    const f = document.querySelector('.modal form');
    f.elements.title.value = 'Waltz';
    f.elements.timeSignature.value = '3/4';
    f.requestSubmit();
    await vi.waitFor(() => expect(document.querySelector('.form-err').textContent).toBe('Unknown key.'));
    refuse = false;
    f.requestSubmit();
    await vi.waitFor(() => expect(saved).toHaveBeenCalled());
    expect(sent).toEqual([{ title: 'Waltz', timeSignature: '3/4' }, { title: 'Waltz', timeSignature: '3/4' }]);
    expect(song).toMatchObject({ title: 'Waltz', timeSig: '3/4' });
    // The catalogue is fetched again at once, so every page shows the new details.
    expect(fetch.mock.calls.some(([url, init]) => String(url) === '/api/songs' && !init?.method)).toBe(true);
    expect(document.querySelector('.modal')).toBeNull();
  });
});
