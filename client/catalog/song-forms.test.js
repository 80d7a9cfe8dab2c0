import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppState } from '../frame/api.js';
import { navigate, redraw } from '../frame/navigation.js';
import { setLang } from '../frame/lang.js';
import {
  addToPlaylistDialog,
  isFavorite,
  loadPlaylists,
  songCard,
  songHref,
  songMenu,
  songRow,
  songTableHead,
  toggleFavorite,
} from './song-forms.js';

// Where a page sends the user, and when it asks to be drawn again, is what these tests read.
vi.mock('../frame/navigation.js', async (importOriginal) => ({ ...(await importOriginal()), navigate: vi.fn(), redraw: vi.fn() }));

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

const SONG = {
  id: 's1',
  title: 'Way Maker',
  artist: 'Sinach',
  key: 'Bb',
  bpm: 67.6,
  duration: 245,
  chords: ['N.C.', 'Bb', 'Gm', 'Eb', 'F', 'Cm'],
  category: 'Gospel',
  demo: true,
};

// A fake service: answers by "METHOD path", records every call with its JSON body.
function fakeService(routes) {
  const calls = [];
  const fn = vi.fn(async (url, init = {}) => {
    const method = init.method ?? 'GET';
    calls.push([method, url, init.body ? JSON.parse(init.body) : undefined]);
    const handler = routes[`${method} ${url}`];
    const [status, body] = typeof handler === 'function' ? handler() : handler ?? [404, { error: 'Not found.' }];
    return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
  });
  fn.calls = calls;
  vi.stubGlobal('fetch', fn);
  return fn;
}

const toasts = () => [...document.querySelectorAll('#toast-root .toast')].map((t) => [t.textContent, t.classList.contains('error')]);
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div><div id="modal-root"></div>';
  AppState.user = { id: 'u1', name: 'Ann', role: 'member', favorites: [] };
  navigate.mockReset();
  redraw.mockReset();
  setLang('en');
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.querySelectorAll('.menu-pop').forEach((m) => m.remove());
});

describe('song card', () => {
  it('shows key and tempo, duration, chips, badge, category and the heart state', () => {
    AppState.user.favorites = ['s1'];
    const card = songCard(SONG);
    expect(card.className).toBe('song-card');
    expect(card.querySelector('.sc-keytempo').textContent).toBe('Bb · 68 BPM');
    expect(card.querySelector('.sc-duration').textContent).toBe('4:05');
    expect([...card.querySelectorAll('.chord-chip')].map((c) => c.textContent)).toEqual(['Bb', 'Gm', 'Eb', 'F']);
    expect(card.querySelector('.demo-badge').textContent).toBe('demo');
    expect(card.querySelector('.sc-cat').textContent).toBe('Gospel');
    expect(card.querySelector('.sc-heart').classList.contains('faved')).toBe(true);
  });

  it('without tempo or category: no key/tempo label, and the key name in the foot', () => {
    const card = songCard({ id: 'x', title: 'Bare', key: 'F#m' });
    expect(card.querySelector('.sc-keytempo')).toBeNull();
    expect(card.querySelector('.sc-cat').textContent).toBe('F# min');
    expect(card.querySelector('.demo-badge')).toBeNull();
    expect(songCard({ id: 'y', title: 'Nothing' }).querySelector('.sc-cat').textContent).toBe('—');
  });

  it('names chords in French when the interface is French', () => {
    setLang('fr');
    const card = songCard(SONG);
    expect(card.querySelector('.chord-chip').textContent).toBe('Sib');
    expect(card.querySelector('.sc-keytempo').textContent).toBe('Sib · 68 BPM');
  });

  // The analysis stores sharps; cards and rows write a song's chords and key as its key spells them.
  it.each([
    ['F', 'F', ['Bb', 'Eb', 'Ab', 'Dbm']],
    ['Bb', 'Bb', ['Bb', 'Eb', 'Ab', 'Dbm']],
    ['D#', 'Eb', ['Bb', 'Eb', 'Ab', 'Dbm']],
    ['G#', 'Ab', ['Bb', 'Eb', 'Ab', 'Dbm']],
    ['Db', 'Db', ['Bb', 'Eb', 'Ab', 'Dbm']],
    ['E', 'E', ['A#', 'D#', 'G#', 'C#m']],
    ['B', 'B', ['A#', 'D#', 'G#', 'C#m']],
  ])('a song in %s: card key %s, chips %j', (key, shortKey, chips) => {
    const song = { id: `k${key}`, title: 'T', key, bpm: 100, chords: ['A#', 'D#', 'N.C.', 'G#', 'C#m', 'A#'] };
    const card = songCard(song);
    expect(card.querySelector('.sc-keytempo').textContent).toBe(`${shortKey} · 100 BPM`);
    expect([...card.querySelectorAll('.chord-chip')].map((c) => c.textContent)).toEqual(chips);
    expect([...songRow(song, 1).querySelectorAll('.chord-chip')].map((c) => c.textContent)).toEqual(chips);
  });

  it('writes chips as numbers in the song’s key when the listener reads number charts', () => {
    const song = { id: 'n1', title: 'T', key: 'G', chords: ['G', 'D7', 'Em', 'C', 'F'] };
    for (const [style, chips] of [['nashville', ['1', '57', '6m', '4']], ['roman', ['I', 'V7', 'vi', 'IV']], ['letters', ['G', 'D7', 'Em', 'C']]]) {
      localStorage.setItem('tonalia.prefs', JSON.stringify({ chordNames: style }));
      expect([...songCard(song).querySelectorAll('.chord-chip')].map((c) => c.textContent)).toEqual(chips);
    }
    localStorage.removeItem('tonalia.prefs');
  });

  it('escapes markup from every text field', () => {
    const song = { id: HOSTILE, title: HOSTILE, artist: HOSTILE, category: HOSTILE, key: HOSTILE, chords: [HOSTILE], bpm: 90 };
    for (const el of [songCard(song), songRow(song, 1)]) {
      expect(el.querySelector('img[onerror]')).toBeNull();
      expect(el.textContent).toContain(HOSTILE);
    }
  });

  it('the heart toggles the favourite without opening the player; elsewhere opens it', async () => {
    const service = fakeService({ 'POST /api/songs/s1/favorite': [200, { favorite: true }] });
    const card = songCard(SONG);
    document.getElementById('app').appendChild(card);
    card.querySelector('.sc-heart').click();
    await vi.waitFor(() => expect(redraw).toHaveBeenCalled());
    expect(service.calls).toEqual([['POST', '/api/songs/s1/favorite', undefined]]);
    expect(navigate).not.toHaveBeenCalled();
    expect(AppState.user.favorites).toEqual(['s1']);

    card.querySelector('.sc-title').click();
    expect(navigate).toHaveBeenCalledWith('/song/s1');
  });
});

describe('song row and table head', () => {
  it('lists the columns in order and shows a dash for a missing or zero tempo', () => {
    const row = songRow({ ...SONG, bpm: 0 }, 3);
    expect(row.className).toBe('st-row');
    const cells = [...row.children].map((c) => c.textContent.trim());
    expect(cells[0]).toBe('3');
    expect(cells[4]).toBe('Bb maj');
    expect(cells[5]).toBe('— BPM');
    expect(cells[6]).toBe('4:05');
    expect(songRow({ id: 'n', title: 'No bpm' }, 1).querySelector('.st-bpm').textContent).toBe('— BPM');
    const head = [...songTableHead().children].map((c) => c.textContent.trim());
    expect(head).toEqual(['#', '', 'Title', 'Chords', 'Key', 'BPM', '', '']);
  });
});

describe('song menu', () => {
  const labels = () => [...document.querySelectorAll('.menu-pop .menu-item')].map((b) => b.textContent);

  it.each([
    ['member, analysed song', { role: 'member', favorites: [] }, SONG, ['Open player', 'Add to Liked', 'Add to playlist…', 'Download MIDI']],
    ['member, favourite, beats only', { role: 'member', favorites: ['s1'] }, { id: 's1', title: 't', nBeats: 8 }, ['Open player', 'Remove from Liked', 'Add to playlist…', 'Download MIDI']],
    ['member, nothing to export', { role: 'member', favorites: [] }, { id: 's2', title: 't', nBeats: 0, chords: [] }, ['Open player', 'Add to Liked', 'Add to playlist…']],
    ['administrator', { role: 'admin', favorites: [] }, { id: 's2', title: 't' }, ['Open player', 'Add to Liked', 'Add to playlist…', 'Edit details', 'Delete song (admin)']],
  ])('%s', (_name, user, song, expected) => {
    AppState.user = { id: 'u1', ...user };
    const anchor = document.createElement('button');
    document.body.appendChild(anchor);
    songMenu(anchor, song);
    expect(labels()).toEqual(expected);
    expect(document.querySelectorAll('.menu-pop .menu-sep').length).toBe(user.role === 'admin' ? 1 : 0);
  });

  it('deletes as administrator: hidden at once, its card holding its place, undone from the toast; a failure only tells', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    AppState.user = { id: 'u1', role: 'admin', favorites: [] };
    AppState.songs = [SONG, { id: 's2' }];
    const service = fakeService({
      'DELETE /api/songs/s1': [200, { ok: true }],
      'POST /api/songs/s1/restore': [200, SONG],
      'DELETE /api/songs/s2': [403, { error: 'Administrators only.' }],
    });
    const card = document.body.appendChild(Object.assign(document.createElement('div'), { className: 'song-card' }));
    const anchor = card.appendChild(document.createElement('button'));
    songMenu(anchor, SONG);
    document.querySelector('.menu-item.danger').click();
    await vi.waitFor(() => expect(document.querySelector('.toast-undo')).not.toBeNull());
    expect(AppState.songs.map((s) => s.id)).toEqual(['s2']);
    expect(card.style.display).toBe('none');
    expect(document.querySelector('.deleted-place').textContent).toBe('Deleted');
    // No redraw meanwhile: nothing moves under the pointer.
    expect(redraw).not.toHaveBeenCalled();
    document.querySelector('.toast-undo [data-undo]').click();
    await vi.waitFor(() => expect(AppState.songs.map((s) => s.id)).toEqual(['s1', 's2']));
    expect(card.style.display).toBe('');
    expect(document.querySelector('.deleted-place')).toBeNull();
    expect(service.mock.calls.map(([url, init]) => `${init?.method ?? 'GET'} ${url}`)).toEqual(['DELETE /api/songs/s1', 'POST /api/songs/s1/restore']);

    songMenu(anchor, { id: 's2', title: 'x' });
    document.querySelector('.menu-item.danger').click();
    await vi.waitFor(() => expect(toasts()).toContainEqual(['Administrators only.', true]));
    expect(document.querySelector('.deleted-place')).toBeNull();
    vi.useRealTimers();
  });

  it('a deletion left alone expires with its toast, the song staying gone', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    AppState.user = { id: 'u1', role: 'admin', favorites: [] };
    AppState.songs = [SONG];
    const service = fakeService({ 'DELETE /api/songs/s1': [200, { ok: true }] });
    const anchor = document.body.appendChild(document.createElement('button'));
    songMenu(anchor, SONG);
    document.querySelector('.menu-item.danger').click();
    await vi.waitFor(() => expect(document.querySelector('.toast-undo')).not.toBeNull());
    vi.advanceTimersByTime(10_000);
    expect(document.querySelector('.toast-undo')).toBeNull();
    expect(AppState.songs).toEqual([]);
    expect(service).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });
});

describe('favourites', () => {
  it('compares ids as text', () => {
    AppState.user.favorites = [7];
    expect(isFavorite('7')).toBe(true);
    AppState.user = null;
    expect(isFavorite('7')).toBe(false);
  });

  it('signed out: the sign-in toast and no call', async () => {
    AppState.user = null;
    const service = fakeService({});
    const done = vi.fn();
    await toggleFavorite(SONG, done);
    expect(toasts()).toEqual([['Log in to use favorites', true]]);
    expect(service).not.toHaveBeenCalled();
    expect(done).not.toHaveBeenCalled();
  });

  it('adds and removes every occurrence by the service answer; a failure changes nothing', async () => {
    let state = true;
    fakeService({ 'POST /api/songs/s1/favorite': () => [200, { favorite: state }] });
    const done = vi.fn();
    AppState.user.favorites = ['a'];
    await toggleFavorite(SONG, done);
    expect(AppState.user.favorites).toEqual(['a', 's1']);
    AppState.user.favorites.push('s1');
    state = false;
    await toggleFavorite(SONG, done);
    expect(AppState.user.favorites).toEqual(['a']);
    expect(done.mock.calls).toEqual([[true], [false]]);
    expect(toasts().map(([t]) => t)).toEqual(['Added to favorites', 'Removed from favorites']);

    fakeService({ 'POST /api/songs/s1/favorite': [500, { error: 'Database is busy' }] });
    await toggleFavorite(SONG, done);
    expect(AppState.user.favorites).toEqual(['a']);
    expect(done).toHaveBeenCalledTimes(2);
    expect(toasts().at(-1)).toEqual(['Database is busy', true]);
  });
});

describe('playlists', () => {
  it('loadPlaylists: empty signed out or on failure, the service list otherwise', async () => {
    const service = fakeService({ 'GET /api/setlists': [200, [{ id: 'p1', name: 'Sunday', songs: [] }]] });
    expect(await loadPlaylists()).toEqual([{ id: 'p1', name: 'Sunday', songs: [] }]);
    AppState.user = null;
    expect(await loadPlaylists()).toEqual([]);
    expect(service).toHaveBeenCalledTimes(1);
    AppState.user = { id: 'u1', favorites: [] };
    fakeService({ 'GET /api/setlists': [500, {}] });
    expect(await loadPlaylists()).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  it('the dialog lists playlists, adds to one, and creates a new one with the song', async () => {
    const service = fakeService({
      'GET /api/setlists': [200, [{ id: 'p1', name: '<b>Sunday</b>', songs: [{ id: 's1' }, { id: 's9' }] }]],
      'POST /api/setlists/p1/songs': [200, {}],
      'POST /api/setlists': [201, { id: 'p2', name: 'Youth', songs: [] }],
      'POST /api/setlists/p2/songs': [200, {}],
    });
    let dialog = await addToPlaylistDialog({ ...SONG, title: 'A "quoted" <i>title</i>' });
    expect(dialog.querySelector('h3').textContent).toBe('Add “A "quoted" <i>title</i>” to playlist');
    expect(dialog.querySelector('.pl-pick-name').textContent).toBe('<b>Sunday</b> · 2');
    // Already in the playlist: the request goes out all the same.
    dialog.querySelector('[data-add]').click();
    await vi.waitFor(() => expect(dialog.isConnected).toBe(false));
    expect(service.calls.at(-1)).toEqual(['POST', '/api/setlists/p1/songs', { songId: 's1' }]);
    expect(toasts().at(-1)).toEqual(['Added to playlist', false]);

    dialog = await addToPlaylistDialog(SONG);
    const form = dialog.querySelector('form');
    form.elements.name.value = '   ';
    form.requestSubmit();
    await settle();
    expect(dialog.isConnected).toBe(true);
    const before = service.calls.length;
    form.elements.name.value = '  Youth ';
    form.requestSubmit();
    await vi.waitFor(() => expect(dialog.isConnected).toBe(false));
    expect(service.calls.slice(before)).toEqual([
      ['POST', '/api/setlists', { name: 'Youth' }],
      ['POST', '/api/setlists/p2/songs', { songId: 's1' }],
    ]);
    expect(toasts().at(-1)).toEqual(['Added to “Youth”', false]);
  });

  it('the dialog: "No playlists yet", a failed add stays open, signed out and a failed list show toasts', async () => {
    fakeService({ 'GET /api/setlists': [200, []] });
    const dialog = await addToPlaylistDialog(SONG);
    expect(dialog.querySelector('.pl-pick-empty').textContent).toBe('No playlists yet');
    dialog.querySelector('[data-close]').click();
    expect(dialog.isConnected).toBe(false);

    fakeService({ 'GET /api/setlists': [200, [{ id: 'p1', name: 'x', songs: [] }]], 'POST /api/setlists/p1/songs': [404, { error: 'Song not found.' }] });
    const open = await addToPlaylistDialog(SONG);
    open.querySelector('[data-add]').click();
    await vi.waitFor(() => expect(toasts().at(-1)).toEqual(['Song not found.', true]));
    expect(open.isConnected).toBe(true);

    fakeService({ 'GET /api/setlists': [500, { error: 'Down for maintenance' }] });
    expect(await addToPlaylistDialog(SONG)).toBeNull();
    expect(toasts().at(-1)).toEqual(['Down for maintenance', true]);

    AppState.user = null;
    expect(await addToPlaylistDialog(SONG)).toBeNull();
    expect(toasts().at(-1)).toEqual(['Log in to use playlists', true]);
  });
});

it('songHref is the player path', () => {
  expect(songHref({ id: 'abc' })).toBe('/song/abc');
});
