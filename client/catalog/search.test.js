import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppState } from '../frame/api.js';
import { navigate, redraw } from '../frame/navigation.js';
import { setLang } from '../frame/lang.js';
import { resetSongCache } from '../frame/songs.js';
import { videoSearchCard, viewsText } from '../intake/video-search.js';
import { requestRowHtml, requestsPage } from './requests-page.js';
import { isLink, matchSongs, videoIdOf } from './search-match.js';
import { mobileSearchPage, searchPage } from './search-page.js';
import { attachSearchSuggest, moveSelection } from './search-suggest.js';

// Where a page sends the user, and when it asks to be drawn again, is what these tests read.
vi.mock('../frame/navigation.js', async (importOriginal) => ({ ...(await importOriginal()), navigate: vi.fn(), redraw: vi.fn() }));

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const json = (body, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

const SONGS = [
  { id: 's1', title: 'Way Maker', artist: 'Sinach', category: 'Praise & Worship', key: 'E', bpm: 68.4, youtubeId: 'wmk0Lx2Qv3A' },
  { id: 's2', title: 'Amazing Grace', artist: 'Chris Tomlin', category: 'Hymns', key: 'G' },
  { id: 's3', title: 'Oceans', artist: 'Hillsong UNITED', category: 'Contemporary Worship', key: 'D', bpm: 66 },
  { id: 's4', title: 'Linked', artist: 'Somebody', category: 'Gospel', youtubeId: 'abcdef' },
];
const video = (i, fields = {}) => ({ videoId: `vid${String(i).padStart(8, '0')}`, title: `Video ${i}`, channel: 'Channel', duration: 125, ...fields });

const $ = (sel) => document.querySelector(sel);
const $$ = (sel) => [...document.querySelectorAll(sel)];
const texts = (sel) => $$(sel).map((el) => el.textContent.trim());
const settle = () => new Promise((r) => setTimeout(r, 0));

let calls;
function serve(routes) {
  calls = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init = {}) => {
      const key = `${init.method ?? 'GET'} ${String(url).split('?')[0]}`;
      calls.push({ key, url: String(url), body: init.body && JSON.parse(init.body), signal: init.signal });
      const answer = routes[key];
      if (answer === undefined) return json({ error: 'Not found.' }, 404);
      return typeof answer === 'function' ? answer(init) : json(answer);
    }),
  );
}

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div>';
  localStorage.clear();
  AppState.user = { id: 'u1', name: 'Mia', email: 'm@example.org', role: 'member', favorites: [] };
  AppState.songs = SONGS;
  AppState.playlists = [];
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

describe('link recognition', () => {
  it.each([
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ', true, 'dQw4w9WgXcQ'],
    ['https://youtube.com/embed/dQw4w9WgXcQ?start=3', true, 'dQw4w9WgXcQ'],
    ['youtube.com/shorts/abc_DEF-12', true, 'abc_DEF-12'],
    ['http://www.youtube.com/v/abcdef', true, 'abcdef'],
    ['https://youtu.be/abcdef', true, 'abcdef'],
    ['HTTPS://WWW.YOUTUBE.COM/WATCH?V=AbCdEf123', true, 'AbCdEf123'],
    ['https://YOUTU.BE/abcdef', true, 'abcdef'],
    ['https://youtu.be/abcde', true, null], // 5 characters: too short
    ['https://youtu.be/abcdefghijklmnop', true, null], // 16: not an id, and not its first 15
    ['https://youtu.be/abcdefghijklmno', true, 'abcdefghijklmno'],
    ['https://www.youtube.com/channel/UCxyz123456', true, null],
    ['https://www.youtube.com/watch?feature=share&v=dQw4w9WgXcQ', true, null],
    ['https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC', true, null],
    ['https://www.deezer.com/track/3135556', false, null],
    ['way maker', false, null],
  ])('%s', (text, link, id) => {
    expect(isLink(text)).toBe(link);
    expect(videoIdOf(text)).toBe(id);
  });

  it('the wide page also takes the second streaming service', () => {
    expect(isLink('https://www.DEEZER.com/track/3135556', { wide: true })).toBe(true);
  });
});

describe('match rules', () => {
  it.each([
    // [text, suggestions and narrow page (with category), wide page]
    ['am', ['s2'], ['s2']],
    ['  OCEANS ', ['s3'], ['s3']],
    ['contemporary', ['s3'], []],
    ['hymns', ['s2'], []],
    ['sinach', ['s1'], ['s1']],
    ['maker sinach', ['s1'], ['s1']],
    ['sinach praise', ['s1'], []],
    ['', [], []],
  ])('%j', (text, full, wide) => {
    expect(matchSongs(SONGS, text, { withCategory: true }).map((s) => s.id)).toEqual(full);
    expect(matchSongs(SONGS, text).map((s) => s.id)).toEqual(wide);
  });

  it('stops at the limit, in catalogue order', () => {
    const many = Array.from({ length: 10 }, (_, i) => ({ id: `m${i}`, title: `Song ${i}`, artist: 'A' }));
    expect(matchSongs(many, 'song', { limit: 6 }).map((s) => s.id)).toEqual(['m0', 'm1', 'm2', 'm3', 'm4', 'm5']);
  });
});

describe('suggestions', () => {
  function field() {
    document.body.insertAdjacentHTML('afterbegin', '<form id="f"><input name="q"></form>');
    const form = $('#f');
    attachSearchSuggest(form);
    return { form, input: form.elements.q };
  }
  const type = (input, text) => {
    input.value = text;
    input.dispatchEvent(new Event('input'));
  };
  const key = (input, k) => {
    const e = new KeyboardEvent('keydown', { key: k, cancelable: true });
    input.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const rows = () => $$('.suggest-pop .suggest-row').map((r) => r.className.match(/sg-(\w+)/)[1] + ':' + r.querySelector('.sg-title').textContent);

  it.each([
    [-1, 'ArrowDown', 3, 0],
    [2, 'ArrowDown', 3, 2],
    [0, 'ArrowUp', 3, -1],
    [-1, 'ArrowUp', 3, -1],
  ])('selection %i + %s of %i rows → %i', (sel, k, count, next) => {
    expect(moveSelection(sel, k, count)).toBe(next);
  });

  it('keys: Enter without a selection lets the form submit, with one opens the row; Escape closes', () => {
    serve({});
    const { input } = field();
    type(input, 'grace');
    expect(rows()).toEqual(['song:Amazing Grace', 'query:grace']);
    expect(key(input, 'Enter')).toBe(false);
    expect($('.suggest-pop')).toBeNull();

    type(input, 'grace');
    key(input, 'ArrowDown');
    key(input, 'ArrowDown');
    expect($('.suggest-row.sel .sg-title').textContent).toBe('grace');
    expect(key(input, 'Enter')).toBe(true);
    expect(navigate).toHaveBeenLastCalledWith('/search/grace');

    type(input, 'oceans');
    key(input, 'ArrowDown');
    key(input, 'Enter');
    expect(navigate).toHaveBeenLastCalledWith('/song/s3');

    type(input, 'oceans');
    expect(key(input, 'Escape')).toBe(true);
    expect($('.suggest-pop')).toBeNull();
    type(input, '   ');
    expect($('.suggest-pop')).toBeNull();
  });

  it('an administrator gets up to five videos not in the catalogue after 350 ms; a member never searches', async () => {
    vi.useFakeTimers();
    const items = [video(1, { videoId: 'wmk0Lx2Qv3A' }), ...Array.from({ length: 7 }, (_, i) => video(i + 2)), video(9, { title: HOSTILE })];
    serve({ 'GET /api/youtube/search': { configured: true, items } });
    const { input } = field();
    type(input, 'video');
    vi.advanceTimersByTime(1000);
    expect(calls).toHaveLength(0);

    AppState.user = { ...AppState.user, role: 'admin' };
    type(input, 'v');
    vi.advanceTimersByTime(1000);
    expect(calls).toHaveLength(0); // one character is not enough
    type(input, 'vi');
    type(input, 'vid');
    vi.advanceTimersByTime(349);
    expect(calls).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(calls.map((c) => c.url)).toEqual(['/api/youtube/search?permissive=1&q=vid']);
    await vi.runAllTimersAsync();
    expect(rows()).toEqual(['video:Video 2', 'video:Video 3', 'video:Video 4', 'video:Video 5', 'video:Video 6', 'query:vid']);
    expect($('.sg-video .sg-line').textContent).toBe('Channel · 2:05');

    // Choosing a video searches its id; the field shows its title.
    $$('.sg-video')[1].dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(input.value).toBe('Video 3');
    expect(navigate).toHaveBeenLastCalledWith('/search/vid00000003');
  });

  it('a newer keystroke aborts the pending search, and a stale or failed answer changes nothing', async () => {
    vi.useFakeTimers();
    AppState.user = { ...AppState.user, role: 'admin' };
    let release;
    serve({
      'GET /api/youtube/search': (init) =>
        new Promise((resolve, reject) => {
          init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
          release = () => resolve(json({ configured: true, items: [video(1)] }));
        }),
    });
    const { input } = field();
    type(input, 'first');
    vi.advanceTimersByTime(350);
    type(input, 'second');
    expect(calls[0].signal.aborted).toBe(true);
    vi.advanceTimersByTime(350);
    expect(calls).toHaveLength(2);
    input.dispatchEvent(new Event('blur'));
    vi.advanceTimersByTime(140);
    expect($('.suggest-pop')).toBeNull();
    expect(calls[1].signal.aborted).toBe(true, 'closing aborts too');

    serve({ 'GET /api/youtube/search': { configured: false, items: [] } });
    type(input, 'third');
    vi.advanceTimersByTime(350);
    await vi.runAllTimersAsync();
    expect(rows()).toEqual(['query:third']);
    release?.();
  });
});

describe('video search card', () => {
  it('a member gets the request offer and causes no search', () => {
    serve({});
    document.body.appendChild(videoSearchCard('oceans'));
    expect($('.yt-card h3').textContent).toBe('Can’t find this worship song?');
    expect($('.yt-card a').getAttribute('href')).toBe('/requests');
    expect(calls).toHaveLength(0);
  });

  it('an administrator sees the first 8 results with counts, badges and safe titles', async () => {
    AppState.user = { ...AppState.user, role: 'admin' };
    const items = Array.from({ length: 12 }, (_, i) => video(i));
    items[0] = { ...items[0], views: 1234567, title: HOSTILE };
    items[1] = { ...items[1], views: 0 };
    items[2] = { ...items[2], videoId: 'wmk0Lx2Qv3A', imported: true };
    items[3] = { ...items[3], imported: true }; // imported, but not in the catalogue in memory
    serve({ 'GET /api/youtube/search': { configured: true, items } });
    document.body.appendChild(videoSearchCard('q'));
    await vi.waitFor(() => expect($$('.yt-row')).toHaveLength(8));
    expect(texts('.yt-row .st-artist').slice(0, 2)).toEqual(['Channel · 2:05 · 1,234,567 views', 'Channel · 2:05']);
    expect($('.yt-row .st-name').textContent).toBe(HOSTILE);
    expect($$('.yt-row .req-status.approved')).toHaveLength(2);
    $$('.yt-row')[3].dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(navigate).not.toHaveBeenCalled();
    $$('.yt-row')[2].dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(navigate).toHaveBeenCalledWith('/song/s1');
  });

  it.each([
    [{ configured: false, items: [] }, 200, 'YouTube search not configured on the server.'],
    [{ configured: true, items: [] }, 200, 'No YouTube results.'],
    [{ error: 'The YouTube quota for today is used up.' }, 503, '⚠ The YouTube quota for today is used up.'],
  ])('answer %j (%i) reads %s', async (answer, status, note) => {
    AppState.user = { ...AppState.user, role: 'admin' };
    serve({ 'GET /api/youtube/search': () => json(answer, status) });
    document.body.appendChild(videoSearchCard('q'));
    await vi.waitFor(() => expect($('.yt-note').textContent).toBe(note));
  });

  it('a failed import shows the service\'s message and gives the button back', async () => {
    AppState.user = { ...AppState.user, role: 'admin' };
    serve({
      'GET /api/youtube/search': { configured: true, items: [video(1)] },
      'POST /api/youtube/import': () => json({ error: 'YouTube did not answer in time.' }, 504),
    });
    document.body.appendChild(videoSearchCard('q'));
    await vi.waitFor(() => expect($('.yt-import')).not.toBeNull());
    const button = $('.yt-import');
    button.click();
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('Extracting chords…');
    await vi.waitFor(() => expect(button.disabled).toBe(false));
    expect(button.textContent).toBe('Import & extract chords');
    expect(texts('.toast.error')).toEqual(['YouTube did not answer in time.']);
    expect(calls.find((c) => c.key === 'POST /api/youtube/import').body).toEqual({ videoId: 'vid00000001' });
  });

  it('view counts follow the interface language', () => {
    expect(viewsText(1234567)).toBe('1,234,567 views');
    expect(viewsText(0)).toBe('');
    setLang('fr');
    expect(viewsText(1234567)).toMatch(/^1\s234\s567 vues$/);
  });
});

describe('search pages', () => {
  it('a link of a catalogue song opens it in both layouts', async () => {
    serve({ 'GET /api/setlists': [] });
    expect(await searchPage('https://youtu.be/abcdef')).toBeNull();
    expect(navigate).toHaveBeenLastCalledWith('/song/s4');
    expect(await mobileSearchPage('https://www.youtube.com/watch?v=wmk0Lx2Qv3A')).toBeNull();
    expect(navigate).toHaveBeenLastCalledWith('/song/s1');
  });

  it.each([
    ['member', 'https://youtu.be/zzzzzz1', 'Request this worship song', '/requests'],
    ['admin', 'https://open.spotify.com/track/1', 'Spotify links are not supported', '/upload'],
    ['admin', 'https://www.deezer.com/track/1', 'Spotify links are not supported', '/upload'],
  ])('wide: a %s pasting %s gets "%s"', async (role, text, heading, href) => {
    AppState.user = { ...AppState.user, role };
    serve({ 'GET /api/setlists': [] });
    await searchPage(text);
    expect($('.link-card h3').textContent).toBe(heading);
    expect($('.link-card a').getAttribute('href')).toBe(href);
    expect($('.search-count').textContent).toBe(`0 results for “${text}”`);
  });

  it('the narrow page does not take the second streaming service for a link', async () => {
    serve({ 'GET /api/setlists': [] });
    await mobileSearchPage('https://www.deezer.com/track/1');
    expect($('.link-card')).toBeNull();
    expect($('.m-search-results .empty-note').textContent).toBe('No matches.');
  });

  it('an administrator imports a pasted link from the wide page', async () => {
    AppState.user = { ...AppState.user, role: 'admin' };
    serve({
      'GET /api/setlists': [],
      'GET /api/songs': SONGS,
      'POST /api/youtube/import': { id: 'new1', title: 'New Song' },
    });
    await searchPage('https://www.youtube.com/shorts/zzzzzz1');
    $('.link-import').click();
    expect($('.link-import').textContent).toBe('Extracting chords…');
    await vi.waitFor(() => expect(navigate).toHaveBeenCalledWith('/song/new1'));
    expect(texts('.toast')).toEqual(['Imported: New Song']);
  });

  it('wide filters: Songs hides the artists, Artists hides the cards and the video card', async () => {
    serve({ 'GET /api/setlists': [] });
    await searchPage('o');
    const visible = () => [!!$('.artist-chips'), !!$('.song-card'), !!$('.yt-card')];
    expect(visible()).toEqual([true, true, true]);
    $('[data-filter="songs"]').click();
    expect(visible()).toEqual([false, true, true]);
    $('[data-filter="artists"]').click();
    expect(visible()).toEqual([true, false, false]);
  });
});

describe('requests page', () => {
  const request = (fields) => ({ id: 1, title: 'Oceans', artist: '', link: '', note: '', status: 'pending', createdAt: Date.UTC(2026, 0, 5), userName: 'Mia', ...fields });

  it.each([
    ['no artist, member', request({}), false, { title: 'Oceans', by: false, link: false, actions: [] }],
    ['artist and web link, admin', request({ artist: 'Hillsong', link: 'https://youtu.be/x' }), true, { title: 'Oceans · Hillsong', by: true, link: true, actions: ['approved', 'rejected'] }],
    ['script link, approved', request({ link: 'javascript:alert(1)', status: 'approved' }), true, { title: 'Oceans', by: true, link: false, actions: ['added'] }],
    ['rejected, admin', request({ status: 'rejected' }), true, { title: 'Oceans', by: true, link: false, actions: [] }],
    ['added, admin', request({ status: 'added' }), true, { title: 'Oceans', by: true, link: false, actions: [] }],
  ])('%s', (_, r, admin, expected) => {
    document.body.innerHTML = requestRowHtml(r, admin);
    expect($('.req-title').textContent).toBe(expected.title);
    expect($('.req-meta').textContent.startsWith('by Mia · ')).toBe(expected.by);
    expect(!!$('a[target="_blank"]')).toBe(expected.link);
    expect($$('[data-status]').map((b) => b.dataset.status)).toEqual(expected.actions);
    expect($('.req-status').classList.contains(r.status)).toBe(true);
  });

  it('markup in every field shows as text', () => {
    document.body.innerHTML = requestRowHtml(request({ title: HOSTILE, artist: HOSTILE, note: HOSTILE, userName: HOSTILE }), true);
    expect($('img')).toBeNull();
    expect($('.req-title').textContent).toBe(`${HOSTILE} · ${HOSTILE}`);
  });

  it('a list that fails to load still shows the form and "No requests yet."', async () => {
    serve({ 'GET /api/requests': () => json({ error: 'down' }, 500) });
    await requestsPage();
    expect($('.req-form')).not.toBeNull();
    expect($('.requests-page .empty-note').textContent).toBe('No requests yet.');
  });

  it('signed out shows only the sign-in note', async () => {
    AppState.user = null;
    serve({});
    await requestsPage();
    expect($('.requests-page').textContent).toBe('Log in to request songs.');
    expect(calls).toHaveLength(0);
  });

  it('a refused request keeps the form and shows the message', async () => {
    serve({ 'GET /api/requests': [], 'POST /api/requests': () => json({ error: 'The title is limited to 200 characters.' }, 400) });
    await requestsPage();
    $('[name="title"]').value = 'x'.repeat(300);
    $('.req-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await vi.waitFor(() => expect(texts('.toast.error')).toEqual(['The title is limited to 200 characters.']));
    expect($('[name="title"]').value).toHaveLength(300);
    expect(redraw).not.toHaveBeenCalled();
  });
});
