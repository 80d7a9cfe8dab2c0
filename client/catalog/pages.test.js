import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppState } from '../frame/api.js';
import { navigate, redraw } from '../frame/navigation.js';
import { setLang } from '../frame/lang.js';
import { resetSongCache } from '../frame/songs.js';
import { RECENTS_KEY } from '../frame/stores.js';
import { artistPage, artistsPage } from './artists-page.js';
import { explorePage } from './explore-page.js';
import { favoritesPage, historyPage } from './history-page.js';
import { homePage, mobileHomePage } from './home-page.js';
import { keysPage } from './keys-page.js';
import { libraryPage, mobileLibraryPage } from './library-page.js';
import { playlistsPage } from './playlists-page.js';

// Where a page sends the user, and when it asks to be drawn again, is what these tests read.
vi.mock('../frame/navigation.js', async (importOriginal) => ({ ...(await importOriginal()), navigate: vi.fn(), redraw: vi.fn() }));

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const CATEGORIES = ['Praise & Worship', 'Gospel', 'Hymns', 'Soul Music'];

function song(i, fields = {}) {
  return {
    id: `s${i}`,
    title: `Song ${i}`,
    artist: `Artist ${i % 3}`,
    key: ['G', 'Am', 'C#m'][i % 3],
    bpm: 70 + i,
    duration: 200,
    chords: ['G', 'D', 'Em', 'C'],
    category: CATEGORIES[i % 3],
    plays: i,
    createdAt: 1000 + i,
    ...fields,
  };
}

// The service as the pages see it: the catalogue, the playlists and the metadata, with every
// call recorded. Answers are plain values or functions of the request body.
let service;
function serve({ songs = [], setlists = [], meta = { categories: CATEGORIES }, extra = {} } = {}) {
  const calls = [];
  const routes = { 'GET /api/songs': songs, 'GET /api/setlists': setlists, 'GET /api/meta': meta, ...extra };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init = {}) => {
      const method = init.method ?? 'GET';
      calls.push(`${method} ${url}`);
      const answer = routes[`${method} ${url}`];
      if (answer === undefined) return new Response('{"error":"Not found."}', { status: 404, headers: { 'content-type': 'application/json' } });
      const body = typeof answer === 'function' ? answer(init.body && JSON.parse(init.body)) : answer;
      return new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } });
    }),
  );
  service = { calls };
  return service;
}

const $ = (sel) => document.querySelector(sel);
const $$ = (sel) => [...document.querySelectorAll(sel)];
// Long lists draw their first rows at once and the rest from the next frame on.
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const texts = (sel) => $$(sel).map((el) => el.textContent.trim());
const settle = () => new Promise((r) => setTimeout(r, 0));

function setRecents(ids, now = Date.now()) {
  localStorage.setItem(RECENTS_KEY, JSON.stringify(ids.map((id, i) => ({ id, ts: now - i * 1000, progress: 0.25 }))));
}

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div><div id="modal-root"></div>';
  localStorage.clear();
  AppState.user = { id: 'u1', name: '  Grace  Hopper ', email: 'g@example.org', role: 'member', favorites: [] };
  AppState.songs = [];
  AppState.playlists = [];
  AppState.meta = undefined;
  resetSongCache();
  window.matchMedia = () => ({ matches: false });
  navigate.mockReset();
  redraw.mockReset();
  setLang('en');
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('home, wide', () => {
  it('an empty catalogue shows the intro, the four figures and the closing note only', async () => {
    serve();
    await homePage();
    expect($('.home-kicker').textContent).toMatch(/^Good (morning|afternoon|evening), Grace · Worship piano$/);
    // No practice yet: a streak of 0, not an invented one.
    expect(texts('.home-figure strong')).toEqual(['0', '0', '0', '0']);
    expect(texts('.home-figure span:last-child')[3]).toBe('Days practice streak');
    expect($('.home-hero')).toBeNull();
    expect($$('.home-section')).toHaveLength(0);
    expect($('.home-closing h2').textContent).toBe('CURATED FOR WORSHIP KEYBOARDISTS.');
  });

  it('without recents features the most played song and shows no progress on songs never played', async () => {
    serve({ songs: [song(1, { plays: 10 }), song(2, { plays: 400, chords: [] }), song(3, { plays: 0 })] });
    await homePage();
    expect($('.home-label').textContent).toBe('FEATURED WORSHIP SONG');
    expect($('.home-hero-title').textContent).toBe('Song 2');
    // No chords of its own: the stand-in progression.
    expect(texts('.home-hero-chips .chord-chip')).toEqual(['C', 'G', 'Am', 'F']);
    expect($$('.home-cont-card')).toHaveLength(0);
    expect($('.home-section .see-all[href="/history"]')).toBeNull();
    expect($('.home-section .see-all[href="/library"]').textContent).toBe('BROWSE ALL 3 SONGS');
    expect(texts('.home-cat-title')).toEqual(['Song 2', 'Song 1', 'Song 3']);
  });

  it('with recents continues the last song and counts the artists and chords', async () => {
    serve({ songs: [song(1), song(2), song(3, { artist: '' })] });
    setRecents(['gone', 's3', 's1']);
    await homePage();
    expect($('.home-label').textContent).toBe('CONTINUE PRACTICING');
    expect($('.home-hero-title').textContent).toBe('Song 3');
    expect(texts('.home-cont-title')).toEqual(['Song 3', 'Song 1']);
    expect(texts('.home-cont-pct')).toEqual(['25%', '25%']);
    expect(texts('.home-figure strong')).toEqual(['3', '2', '4', '1']);
  });

  it('draws from the cached catalogue without waiting for playlists, then redraws with the fresh list', async () => {
    // Both requests hang until the test answers them, like a slow service.
    const answers = {};
    const json = (body) => new Response(JSON.stringify(body), { headers: { 'content-type': 'application/json' } });
    vi.stubGlobal('fetch', vi.fn((url) => new Promise((r) => (answers[url] = (body) => r(json(body))))));
    history.replaceState(null, '', '/');
    localStorage.setItem('selv.songs.u1', JSON.stringify([song(1)]));
    await homePage();
    const browseAll = () => $('.home-section .see-all[href="/library"]').textContent;
    expect(browseAll()).toBe('BROWSE ALL 1 SONGS');
    answers['/api/songs']([song(1), song(2)]);
    await vi.waitFor(() => expect(browseAll()).toBe('BROWSE ALL 2 SONGS'));
    answers['/api/setlists']([]);
  });

  it('in French every text is French', async () => {
    serve({ songs: [song(1)] });
    setLang('fr');
    AppState.user = null;
    await homePage();
    expect($('.home-kicker').textContent).toMatch(/^(Bonjour|Bon après-midi|Bonsoir), claviériste · Piano de louange$/);
    expect($('.home-title').textContent).toBe('TROUVEZ L’ACCORD.MENEZ LE CHANT.');
    expect($('.home-label').textContent).toBe('CHANT DE LOUANGE À LA UNE');
    expect($('.home-section .see-all[href="/library"]').textContent).toBe('PARCOURIR LE CATALOGUE (1)');
  });

  it('the hero heart saves the featured song and redraws', async () => {
    serve({ songs: [song(1)], extra: { 'POST /api/songs/s1/favorite': { favorite: true } } });
    await homePage();
    $('[data-hero="fav"]').click();
    await vi.waitFor(() => expect(redraw).toHaveBeenCalled());
    expect(AppState.user.favorites).toEqual(['s1']);
    $('.home-cat-card').click();
    expect(navigate).toHaveBeenCalledWith('/song/s1');
  });
});

describe('home, narrow', () => {
  it('greets, recommends eight songs with difficulty and lists five trends', async () => {
    serve({ songs: Array.from({ length: 10 }, (_, i) => song(i, { chords: i === 0 ? [] : ['G', 'D', 'Em', 'C', 'Am'] })) });
    setRecents(['s4']);
    await mobileHomePage();
    expect($('.m-name').textContent).toBe('Grace');
    expect($('.m-avatar').getAttribute('href')).toBe('/profile');
    expect(texts('.m-cont .m-title')).toEqual(['Song 4 G']);
    expect($$('.m-rec')).toHaveLength(8);
    expect(texts('.m-rec .m-diff').slice(0, 2)).toEqual(['Easy', 'Med']);
    expect(texts('.m-trend .m-title')).toEqual(['Song 9', 'Song 8', 'Song 7', 'Song 6', 'Song 5']);
    expect($('.m-trend .m-bpm').textContent).toBe('79 bpm');

    const form = $('.m-search');
    form.elements.q.value = '  a/b ';
    form.requestSubmit();
    expect(navigate).toHaveBeenCalledWith('/search/a%2Fb');
  });

  it('signed out: "Selvaro", the "?" avatar and a bell to the sign-in page', async () => {
    AppState.user = null;
    serve();
    await mobileHomePage();
    expect($('.m-name').textContent).toBe('Selvaro');
    expect($('.m-avatar .avatar').textContent).toBe('?');
    $('.m-bell').click();
    expect(navigate).toHaveBeenCalledWith('/login');
  });
});

describe('explore', () => {
  it('counts songs per category (empty ones too), ranks six trends and opens collections', async () => {
    const songs = Array.from({ length: 8 }, (_, i) => song(i));
    serve({ songs });
    await explorePage();
    expect(texts('.category-card .category-count')).toEqual(['3 songs', '3 songs', '2 songs', '0 songs']);
    expect($$('.category-card').map((a) => a.getAttribute('href'))[0]).toBe('/library?cat=Praise%20%26%20Worship');
    expect($$('.tr-row')).toHaveLength(6);
    expect(texts('.tr-row .tr-plays')).toEqual(['7', '6', '5', '4', '3', '2']);
    expect(texts('.collection-title')).toEqual(['Beginner Friendly', 'Praise & Worship', 'Most Played']);
    $$('.collection-card')[2].click();
    expect(navigate).toHaveBeenLastCalledWith('/song/s7');
  });

  it('an empty collection tells so instead of opening anything', async () => {
    serve({ songs: [song(1, { chords: ['C', 'D', 'E', 'F', 'G', 'A'] })] });
    await explorePage();
    $$('.collection-card')[0].click();
    expect(navigate).not.toHaveBeenCalled();
    expect($$('#toast-root .toast')).toHaveLength(1);
  });
});

describe('artists', () => {
  const songs = [song(1, { artist: 'bethel' }), song(2, { artist: 'Sinach', plays: 1500 }), song(3, { artist: 'Bethel' }), song(4, { artist: 'Sinach' })];

  it('lists artists in code-unit order with counts, and filters on each keystroke', async () => {
    serve({ songs });
    await artistsPage();
    expect($('.page-sub').textContent).toBe('3 artists in the catalog');
    expect(texts('.artist-card .artist-name')).toEqual(['Bethel', 'Sinach', 'bethel']);
    expect(texts('.artist-card .artist-meta')[1]).toBe('2 songs · 1.5K plays');
    expect(texts('.artist-card .artist-meta')[0]).toBe('1 song · 3 plays');
    const input = $('.page-search input');
    input.value = ' BETH ';
    input.dispatchEvent(new Event('input'));
    expect($$('.artist-card:not([hidden])').map((a) => a.getAttribute('href'))).toEqual(['/artist/Bethel', '/artist/bethel']);
    input.value = 'zzz';
    input.dispatchEvent(new Event('input'));
    expect($('.empty-note').hidden).toBe(false);
  });

  it('an unknown artist lands on the index', async () => {
    serve({ songs });
    await artistPage('Nobody');
    expect(navigate).toHaveBeenCalledWith('/artists');
  });

  it("an artist's page: banner line, popular rows most played first, cards and related artists", async () => {
    serve({ songs: [...songs, song(5, { artist: 'Other', category: 'Hymns' })] });
    await artistPage('Sinach');
    expect($('.artist-title').textContent).toBe('Sinach');
    expect($('.artist-line').textContent).toBe('Hymns · 2 songs on Selvaro · 1.5K plays');
    expect(texts('.song-table .st-row .st-name')).toEqual(['Song 2', 'Song 4']);
    expect($$('.song-grid .song-card')).toHaveLength(2);
    expect(texts('.related-artist .artist-name')).toEqual(['Other']);
    $('[data-artist="play"]').click();
    expect(navigate).toHaveBeenCalledWith('/song/s2');
  });
});

describe('browse by key', () => {
  it.each([
    ['no key chosen', undefined, null],
    ['an unknown key', 'Zz', null],
    ['a key with songs', 'C#m', 'Songs in C# min'],
    ['songs without a key', '?', 'Songs in —'],
  ])('%s', async (_name, selected, heading) => {
    serve({ songs: [song(1), song(2), song(4), song(5, { key: undefined })] });
    await keysPage(selected);
    expect(texts('.key-chip')).toEqual(['— 1', 'A min 2', 'C# min 1']);
    expect($$('.key-chip').map((a) => a.getAttribute('href'))).toEqual(['/keys/%3F', '/keys/Am', '/keys/C%23m']);
    if (heading) {
      expect($('.page-section-title').textContent).toBe(heading);
      expect($('.key-chip.active')).not.toBeNull();
      expect($$('.song-card')).toHaveLength(1);
    } else {
      expect($('.empty-note').textContent).toBe('Pick a key above to see its songs.');
    }
  });
});

describe('library', () => {
  const many = Array.from({ length: 130 }, (_, i) => song(i, { duration: i === 0 ? 3599 : 0, plays: i === 0 ? 1 : 0 }));

  it('pages by 60 with "Load more · N more", gone after two clicks; typing starts again', async () => {
    serve({ songs: many });
    await libraryPage();
    // Nobody's own listening yet: no practice time, whatever the play counts say.
    expect($('.page-sub').textContent).toBe('130 songs');
    localStorage.setItem('tonalia.recents.v2', JSON.stringify([{ id: 's0', ts: Date.now(), progress: 1 }]));
    await libraryPage();
    expect($('.page-head h1').textContent).toBe('My Library');
    expect($('.page-sub').textContent).toBe('130 songs · 60m practiced');
    await nextFrame();
    expect($$('.lib-row')).toHaveLength(60);
    // Newest first.
    expect($('.lib-row .st-name').textContent).toBe('Song 129');
    const more = $('.load-more');
    expect(more.textContent).toBe('Load more · 70 more');
    more.click();
    expect(more.textContent).toBe('Load more · 10 more');
    more.click();
    await nextFrame();
    expect($$('.lib-row')).toHaveLength(130);
    expect(more.hidden).toBe(true);

    const input = $('.page-search input');
    input.value = 'song 1';
    input.dispatchEvent(new Event('input'));
    // "Song 1", "Song 10"-"Song 19", "Song 100"-"Song 129".
    await nextFrame();
    expect($$('.lib-row')).toHaveLength(41);
    expect(more.hidden).toBe(true);
    input.value = 'nothing like it';
    input.dispatchEvent(new Event('input'));
    expect($('.empty-note').hidden).toBe(false);
    expect($('.empty-note').textContent).toBe('No songs here yet.');
  });

  it('a category titles the page and offers "All" back; the views filter', async () => {
    AppState.user.favorites = ['s2', 'gone'];
    serve({ songs: Array.from({ length: 9 }, (_, i) => song(i)) });
    setRecents(['s5', 's2', 's8']);
    await libraryPage('Hymns');
    expect($('.page-head h1').textContent).toBe('Hymns');
    expect($('.page-sub').textContent).toMatch(/^3 songs · /);
    expect($('.lib-chips a.chip[href="/library"]').textContent).toBe('All');
    expect($('.lib-chips a.chip.active').textContent).toBe('Hymns');
    expect(texts('.lib-row .st-name')).toEqual(['Song 8', 'Song 5', 'Song 2']);
    $('[data-view="recent"]').click();
    expect(texts('.lib-row .st-name')).toEqual(['Song 5', 'Song 2', 'Song 8']);
    $('[data-view="favorites"]').click();
    expect(texts('.lib-row .st-name')).toEqual(['Song 2']);
    expect($('[data-view="favorites"]').classList.contains('active')).toBe(true);
  });

  it('rows: key, tempo or dash, chord count or dash, plays; heart and more act, the rest opens', async () => {
    serve({ songs: [song(1, { bpm: undefined, chords: [], plays: 12345 })], extra: { 'POST /api/songs/s1/favorite': { favorite: true } } });
    await libraryPage();
    const cells = [...$('.lib-row').children].map((c) => c.textContent.trim());
    expect(cells.slice(2, 6)).toEqual(['A min', '—', '—', '12.3K']);
    $('.lib-row [data-act="more"]').click();
    expect($('.menu-pop')).not.toBeNull();
    $('.lib-row [data-act="fav"]').click();
    await vi.waitFor(() => expect(redraw).toHaveBeenCalled());
    expect(navigate).not.toHaveBeenCalled();
    $('.lib-row .st-name').click();
    expect(navigate).toHaveBeenCalledWith('/song/s1');
  });

  it('a redraw shows a song added to the catalogue list in place', async () => {
    serve({ songs: [song(1), song(2)] });
    await libraryPage();
    expect($$('.lib-row')).toHaveLength(2);
    AppState.songs.push(song(3));
    await libraryPage();
    expect(texts('.lib-row .st-name')).toEqual(['Song 3', 'Song 2', 'Song 1']);
  });

  it('narrow: figures, top artists and 40 rows at a time', async () => {
    serve({ songs: Array.from({ length: 45 }, (_, i) => song(i, { plays: 2, duration: 1800 })) });
    localStorage.setItem('tonalia.recents.v2', JSON.stringify([{ id: 's1', ts: Date.now(), progress: 1 }, { id: 's2', ts: Date.now(), progress: 0.5 }]));
    await mobileLibraryPage();
    expect(texts('.m-figure strong')).toEqual(['45', '45m', '1d']);
    expect(texts('.m-artist-card .artist-name')).toEqual(['Artist 0', 'Artist 1', 'Artist 2']);
    await nextFrame();
    expect($$('.m-lib-row')).toHaveLength(40);
    expect($('.load-more').textContent).toBe('Load more · 5');
    $('.load-more').click();
    await nextFrame();
    expect($$('.m-lib-row')).toHaveLength(45);
    expect($('.load-more').hidden).toBe(true);
  });
});

describe('playlists', () => {
  it('signed out shows only the sign-in note', async () => {
    AppState.user = null;
    serve();
    await playlistsPage();
    expect($('.empty-note').textContent).toBe('Log in to create playlists.');
    expect($('.playlist-card')).toBeNull();
    expect(service.calls).not.toContain('GET /api/setlists');
  });

  it('no playlists yet', async () => {
    serve({ songs: [song(1)] });
    await playlistsPage();
    expect($('.page-sub').textContent).toBe('0 playlists · 0 songs total');
    expect($('.empty-note').textContent).toMatch(/^No playlists yet/);
  });

  it('cards: collage with generated tiles, counts, Play, and delete without confirmation', async () => {
    const lists = [
      { id: 'p1', name: 'Sunday', songs: [song(1), song(2)] },
      { id: 'p2', name: 'Empty', songs: [] },
    ];
    serve({ songs: [song(1), song(2)], setlists: lists, extra: { 'DELETE /api/setlists/p2': { ok: true } } });
    await playlistsPage();
    expect($('.page-sub').textContent).toBe('2 playlists · 2 songs total');
    const [full, empty] = $$('.playlist-card');
    expect(full.querySelectorAll('.pl-tile .cover')).toHaveLength(4);
    expect(empty.querySelectorAll('.pl-tile')).toHaveLength(4);
    expect(texts('.pl-count')).toEqual(['2 songs', '0 songs']);
    expect(empty.querySelector('[data-pl="play"]').disabled).toBe(true);
    expect(empty.querySelector('button.pl-open')).toBeNull();
    full.querySelector('[data-pl="play"]').click();
    expect(navigate).toHaveBeenCalledWith('/song/s1?setlist=p1&i=0');

    // A deletion is only asked of the service once its undo toast has gone; meanwhile the card
    // holds its place and Undo shows it again.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    empty.querySelector('[data-pl="delete"]').click();
    expect(empty.style.display).toBe('none');
    expect($('.deleted-place')).not.toBeNull();
    expect(texts('#toast-root .toast span')).toEqual(['Playlist deleted']);
    $('.toast-undo [data-undo]').click();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(empty.style.display).toBe('');
    expect(service.calls).not.toContain('DELETE /api/setlists/p2');
    empty.querySelector('[data-pl="delete"]').click();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(service.calls).toContain('DELETE /api/setlists/p2');
    expect($('.toast-undo')).toBeNull();
    vi.useRealTimers();
  });

  it('rename, open and remove a song, create: each call then a redraw', async () => {
    const list = { id: 'p1', name: 'Sunday', songs: [song(1), song(2)] };
    serve({
      songs: [song(1)],
      setlists: [list],
      extra: {
        'PATCH /api/setlists/p1': (body) => ({ ...list, name: body.name }),
        'DELETE /api/setlists/p1/songs/s2': list,
        'POST /api/setlists': (body) => ({ id: 'p9', name: body.name, songs: [] }),
      },
    });
    await playlistsPage();
    $('[data-pl="rename"]').click();
    let form = $('.modal form');
    expect(form.elements.name.value).toBe('Sunday');
    form.elements.name.value = ' Sunday AM ';
    form.requestSubmit();
    await vi.waitFor(() => expect(redraw).toHaveBeenCalledTimes(1));
    expect($('.modal')).toBeNull();

    $('.pl-open').click();
    expect(texts('.modal .pl-song-text')).toEqual(['Song 1 · Artist 1', 'Song 2 · Artist 2']);
    expect($$('.modal .pl-song-play').map((a) => a.getAttribute('href'))).toEqual(['/song/s1?setlist=p1&i=0', '/song/s2?setlist=p1&i=1']);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    $$('.modal [data-remove]')[1].click();
    expect($$('.modal .pl-song-row')[1].style.display).toBe('none');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(service.calls).toContain('DELETE /api/setlists/p1/songs/s2');
    vi.useRealTimers();
    // The cards behind the dialog are drawn again with the new count.
    await vi.waitFor(() => expect(redraw).toHaveBeenCalledTimes(2));
    $('.modal [data-close]').click();

    $('[data-new]').click();
    form = $('.modal form');
    form.elements.name.value = 'Youth night';
    form.requestSubmit();
    await vi.waitFor(() => expect(redraw).toHaveBeenCalledTimes(3));
    expect(texts('#toast-root .toast')).toEqual(['Playlist created']);
    expect(service.calls.filter((c) => !c.startsWith('GET'))).toEqual([
      'PATCH /api/setlists/p1',
      'DELETE /api/setlists/p1/songs/s2',
      'POST /api/setlists',
    ]);
  });
});

describe('history and favourites', () => {
  it('history lists the recents joined with the catalogue, most recent first', async () => {
    serve({ songs: [song(1), song(2), song(3)] });
    setRecents(['s3', 'gone', 's1']);
    await historyPage();
    expect($('.page-sub').textContent).toBe('2 songs in your history');
    expect(texts('.st-row .st-name')).toEqual(['Song 3', 'Song 1']);
    expect(texts('.st-row .st-rank')).toEqual(['1', '2']);
  });

  it('history without recents', async () => {
    serve({ songs: [song(1)] });
    await historyPage();
    expect($('.empty-note').textContent).toBe('Nothing played yet — open a song and hit play.');
  });

  it('favourites count every id but show only songs still in the catalogue, in stored order', async () => {
    AppState.user.favorites = ['s2', 'gone', 's1'];
    serve({ songs: [song(1), song(2)] });
    await favoritesPage();
    expect($('.page-sub').textContent).toBe('3 favorited songs');
    expect(texts('.song-card .sc-title')).toEqual(['Song 2', 'Song 1']);
  });

  it.each([
    ['signed out', null, 'Log in to keep favorites', 'Log in to see favorites.'],
    ['no favourites', { id: 'u1', favorites: [] }, '0 favorited songs', 'No favorites yet — tap the ♥ on any song.'],
  ])('favourites, %s', async (_name, user, line, note) => {
    AppState.user = user;
    serve({ songs: [song(1)] });
    await favoritesPage();
    expect($('.page-sub').textContent).toBe(line);
    expect($('.empty-note').textContent).toBe(note);
  });
});

describe('bad records', () => {
  const hostile = { id: HOSTILE, title: HOSTILE, artist: HOSTILE, key: HOSTILE, category: HOSTILE, chords: [HOSTILE, 'C'], bpm: 90, plays: 5 };
  const bare = { id: 'bare', title: 'Bare' };

  it.each([
    ['home', () => homePage()],
    ['narrow home', () => mobileHomePage()],
    ['explore', () => explorePage()],
    ['artists', () => artistsPage()],
    ['artist', () => artistPage(HOSTILE)],
    ['keys', () => keysPage(HOSTILE)],
    ['library', () => libraryPage(HOSTILE)],
    ['narrow library', () => mobileLibraryPage()],
    ['history', () => historyPage()],
    ['favourites', () => favoritesPage()],
    ['playlists', () => playlistsPage()],
  ])('%s draws songs with missing fields and markup everywhere as text', async (_name, draw) => {
    AppState.user.favorites = [HOSTILE, 'bare'];
    AppState.user.name = HOSTILE;
    setRecents([HOSTILE, 'bare']);
    serve({
      songs: [hostile, bare, song(1)],
      setlists: [{ id: HOSTILE, name: HOSTILE, songs: [hostile, bare] }],
      meta: { categories: [HOSTILE, ...CATEGORIES] },
    });
    const errors = vi.spyOn(console, 'error');
    await draw();
    await settle();
    expect(errors).not.toHaveBeenCalled();
    expect(document.querySelector('img[onerror]')).toBeNull();
    expect(document.getElementById('app').textContent.length).toBeGreaterThan(0);
  });
});
