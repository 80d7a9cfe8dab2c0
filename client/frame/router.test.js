import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppState, ServiceError } from './api.js';
import { PAGE_FAMILIES } from '../families.js';
import { currentAddress, interceptLinks, navigate, onRedraw } from './navigation.js';
import { Registry } from './registry.js';
import { route } from './router.js';

// Start-up makes the router the one navigation draws with.
onRedraw(route);

// Stand-in pages that record what the router handed them. The real pages register under
// these names when their modules land; the test restores whatever was there.
const saved = new Map(Registry.byName);
const savedFamilies = Registry.families;
const calls = [];
const stub = (name) => (...args) => {
  calls.push([name, ...args]);
  document.getElementById('app').innerHTML = `<main data-page="${name}"></main>`;
};
const PAGE_NAMES = [
  'homePage', 'libraryPage', 'playlistsPage', 'historyPage', 'favoritesPage', 'searchPage', 'uploadPage',
  'loginPage', 'registerPage', 'onboardingPage', 'settingsPage', 'requestsPage', 'adminPage', 'forgotPage',
  'resetPage', 'artistsPage', 'artistPage', 'explorePage', 'profilePage', 'keysPage', 'chordsPage', 'quizPage',
];

function go(path) {
  history.replaceState(null, '', path);
  calls.length = 0;
  return route();
}

const shown = () => calls.map(([name, ...args]) => [name, ...args.map((a) => (a instanceof URLSearchParams ? a.toString() : a))]);

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div><div id="modal-root"></div>';
  Registry.byName = new Map();
  Registry.families = new Map();
  Registry.loading = new Map();
  Registry.names = PAGE_FAMILIES;
  for (const name of PAGE_NAMES) Registry.register(name, stub(name));
  AppState.user = null;
  window.matchMedia = () => ({ matches: false });
});
afterEach(() => vi.restoreAllMocks());
afterAll(() => {
  Registry.byName = saved;
  Registry.families = savedFamilies;
});

describe('route table', () => {
  it.each([
    ['/', [['homePage']]],
    ['/setlists', [['playlistsPage']]],
    ['/playlists', [['playlistsPage']]],
    ['/library/', [['libraryPage', undefined]]],
    ['/library?cat=Hymns%20%26%20More', [['libraryPage', 'Hymns & More']]],
    ['/search/a/b', [['searchPage', 'a/b', false]]],
    ['/search/a%2Fb', [['searchPage', 'a/b', false]]],
    ['/search', [['searchPage', '', false]]],
    ['/search/100%', [['searchPage', '100%', false]]],
    ['/search/Am%20F%20C%20G?any=1', [['searchPage', 'Am F C G', true]]],
    ['/admin', [['adminPage', 'overview']]],
    ['/admin/users', [['adminPage', 'users']]],
    ['/artist', [['homePage']]],
    ['/artist/Hillsong%20United', [['artistPage', 'Hillsong United']]],
    ['/keys', [['keysPage', undefined]]],
    ['/keys/F%23m', [['keysPage', 'F#m']]],
    ['/chords/F%23', [['chordsPage', 'F%23']]],
    ['/chords', [['chordsPage', undefined]]],
    ['/quiz', [['quizPage']]],
    ['/reset?token=abc', [['resetPage', 'token=abc']]],
    ['/song', [['homePage']]],
    ['/nowhere/at/all', [['homePage']]],
  ])('%s', async (path, expected) => {
    await go(path);
    expect(shown()).toEqual(expected);
  });

  it('drops empty pieces, as in an address typed with a double slash', () => {
    const { pieces, query } = currentAddress(new URL('http://h//library//x?cat=a'));
    expect(pieces).toEqual(['library', 'x']);
    expect(query.get('cat')).toBe('a');
  });

  it('draws the home page for a route whose page has not landed, and the bare frame without a home page', async () => {
    Registry.byName.delete('quizPage');
    await go('/quiz');
    expect(shown()).toEqual([['homePage']]);
    Registry.byName.delete('homePage');
    await go('/quiz');
    expect(document.querySelector('#app > .sidebar')).not.toBeNull();
    expect(document.querySelector('.sidebar .nav-item.active').dataset.key).toBe('home');
    expect(document.querySelector('.page-scroll').childElementCount).toBe(0);
  });

  it('picks the narrow pages at 768 px or less when they exist', async () => {
    window.matchMedia = (q) => ({ matches: q === '(max-width: 768px)' });
    Registry.register('mobileSearchPage', stub('mobileSearchPage'));
    await go('/search/x');
    await go('/library');
    expect(calls).toEqual([['libraryPage', undefined]]);
    await go('/search/x');
    expect(calls).toEqual([['mobileSearchPage', 'x', false]]);
  });

  it('draws /upload for everyone: the page itself tells members it is for administrators', async () => {
    await go('/upload');
    expect(shown()).toEqual([['uploadPage']]);
    AppState.user = { id: 1, role: 'admin', favorites: [] };
    await go('/upload');
    expect(shown()).toEqual([['uploadPage']]);
  });

  it('greets a verified address on /login', async () => {
    await go('/login?verified=1');
    expect(document.querySelector('.toast').textContent).toBe('Email verified — log in!');
    document.getElementById('toast-root').innerHTML = '';
    await go('/login?verified=');
    expect(document.querySelector('.toast')).toBeNull();
  });

  it('keeps a signed-in member signed in when the verification link opens, and says so', async () => {
    AppState.user = { id: 'u1', role: 'member', verified: false, favorites: [] };
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ id: 'u1', role: 'member', verified: true }), {
      status: 200, headers: { 'content-type': 'application/json' },
    })));
    await go('/login?verified=1');
    expect(shown()).toEqual([['homePage']]);
    expect(location.pathname).toBe('/');
    expect(AppState.user).toMatchObject({ id: 'u1', verified: true });
    expect(document.querySelector('.toast').textContent).toBe('Email verified');
    document.getElementById('toast-root').innerHTML = '';
    await go('/login?verification=failed');
    expect(shown()).toEqual([['homePage']]);
    expect(document.querySelector('.toast.error').textContent).toBe('This verification link has expired or was already used.');
    vi.unstubAllGlobals();
  });

  it('the song route loads playlists and catalogue, then hands the player its options', async () => {
    const render = vi.fn();
    const teardown = vi.fn();
    Registry.register('Player', { render, teardown });
    Registry.register('loadPlaylists', vi.fn(async () => []));
    Registry.register('loadSongs', vi.fn(async () => Promise.reject(new Error('ignored here'))));
    await go('/song/42?setlist=p7&i=3');
    expect(render).toHaveBeenCalledWith(document.getElementById('app'), '42', expect.objectContaining({ setlistId: 'p7', index: 3 }));
    await go('/song/42');
    expect(render).toHaveBeenLastCalledWith(document.getElementById('app'), '42', expect.objectContaining({ setlistId: undefined, index: 0 }));
    expect(teardown).toHaveBeenCalledTimes(2);
  });

  it('tells the song page where it was opened from, and keeps that from one song to the next', async () => {
    const render = vi.fn();
    Registry.register('Player', { render, teardown: vi.fn() });
    const from = () => render.mock.lastCall[2].from;
    await go('/search/grace%20loop');
    await go('/song/1');
    expect(from()).toBe('/search/grace%20loop');
    await go('/song/2?setlist=p1&i=1');
    expect(from()).toBe('/search/grace%20loop');
    await go('/favorites');
    await go('/song/2');
    expect(from()).toBe('/favorites');
  });

  it('closes open popups and scrolls to the top on every run', async () => {
    document.body.insertAdjacentHTML('beforeend', '<div class="menu-pop"></div><div class="popover"></div>');
    const scroll = vi.spyOn(window, 'scrollTo');
    await go('/');
    expect(document.querySelectorAll('.menu-pop, .popover')).toHaveLength(0);
    expect(scroll).toHaveBeenCalledWith(0, 0);
  });
});

describe('page families', () => {
  // A family whose one module exports a page, counting how often its chunk is fetched.
  function family(name, exports, { fail = 0 } = {}) {
    const load = vi.fn(async () => {
      if (fail-- > 0) throw new TypeError('Failed to fetch dynamically imported module');
      return exports;
    });
    Registry.families.set(name, [load]);
    return load;
  }

  it('fetches a family once, when one of its pages is first routed', async () => {
    Registry.byName.delete('quizPage');
    Registry.byName.delete('chordsPage');
    const load = family('learn', { quizPage: stub('quizPage'), chordsPage: stub('chordsPage') });
    await go('/quiz');
    await go('/chords/C');
    await go('/quiz');
    expect(shown()).toEqual([['quizPage']]);
    expect(load).toHaveBeenCalledOnce();
  });

  it('a family that fails to come down draws the error, and the next visit tries again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    Registry.byName.delete('settingsPage');
    const load = family('accounts', { settingsPage: stub('settingsPage') }, { fail: 1 });
    await go('/settings');
    expect(document.querySelector('.route-error').textContent).toContain('Failed to fetch');
    await go('/settings');
    expect(shown()).toEqual([['settingsPage']]);
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('hands a helper to its caller once its family is there, and prefetches the rest when idle', async () => {
    const attach = vi.fn();
    family('catalog', { attachSearchSuggestions: attach });
    const learn = family('learn', { quizPage: stub('quizPage') });
    Registry.use('attachSearchSuggestions', (fn) => fn('form'));
    await vi.waitFor(() => expect(attach).toHaveBeenCalledWith('form'));
    Registry.use('attachSearchSuggestions', (fn) => fn('again'));
    expect(attach).toHaveBeenLastCalledWith('again');
    Registry.prefetch((fn) => setTimeout(fn, 0));
    await vi.waitFor(() => expect(learn).toHaveBeenCalledOnce());
  });
});

describe('router errors', () => {
  const failWith = (err) => Registry.register('settingsPage', async () => Promise.reject(err));

  it('401: signs out, says so and goes to the sign-in page', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    AppState.user = { id: 1, favorites: [] };
    failWith(ServiceError('Unauthorized', { status: 401 }));
    await go('/settings');
    expect(AppState.user).toBeNull();
    expect(document.querySelector('.toast.error').textContent).toBe('Your session has expired — please log in again.');
    expect(location.pathname).toBe('/login');
    expect(calls.at(-1)[0]).toBe('loginPage');
  });

  it('403 with banned reloads; a plain 403 shows its message', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const reload = vi.spyOn(location, 'reload').mockImplementation(() => {});
    localStorage.setItem('selv.me.cache', '{"id":1}');
    failWith(ServiceError('Suspended', { status: 403, data: { banned: true } }));
    await go('/settings');
    expect(reload).toHaveBeenCalledOnce();
    expect(localStorage.getItem('selv.me.cache')).toBeNull();
    failWith(ServiceError('<img src=x onerror=alert(1)>', { status: 403, data: { error: 'x' } }));
    await go('/settings');
    const notice = document.querySelector('#app .route-error');
    expect(notice.textContent).toContain('<img src=x onerror=alert(1)>');
    expect(notice.querySelector('img')).toBeNull();
    // Inside the frame, with a way back and a way on.
    expect(document.querySelector('#app .sidebar')).not.toBeNull();
    expect(notice.querySelector('[data-back]')).not.toBeNull();
    expect(notice.querySelector('a').getAttribute('href')).toBe('/library');
  });

  it('says a song is gone when its page finds no song', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    Registry.register('Player', { render: () => Promise.reject(ServiceError('Song not found.', { status: 404 })) });
    await go('/song/gone');
    expect(document.querySelector('#app .route-error h1').textContent).toBe('⚠ Song not found');
    expect(document.querySelector('#app .sidebar')).not.toBeNull();
  });

  it('an overtaken run does not paint its error over the newer page', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail;
    Registry.register('settingsPage', () => new Promise((_r, reject) => (fail = reject)));
    history.replaceState(null, '', '/settings');
    const slow = route();
    history.replaceState(null, '', '/quiz');
    await route();
    fail(new Error('late'));
    await slow;
    expect(document.querySelector('[data-page="quizPage"]')).not.toBeNull();
    expect(document.querySelector('.route-error')).toBeNull();
  });
});

describe('navigate', () => {
  beforeEach(() => history.replaceState(null, '', '/'));

  it.each([
    ['settings', '/settings'],
    ['/search/a%2Fb', '/search/a%2Fb'],
    ['//library', '/library'],
    [`${location.origin}/favorites?x=1`, '/favorites?x=1'],
  ])('%s goes to %s', async (target, address) => {
    await navigate(target);
    expect(location.pathname + location.search).toBe(address);
  });

  it('does not push or redraw for the address already shown', async () => {
    await navigate('/history');
    const length = history.length;
    calls.length = 0;
    await navigate('/history');
    expect(history.length).toBe(length);
    expect(calls).toEqual([]);
  });

  it.each([
    ['https://example.org/x', true],
    ['mailto:a@b.c', true],
    ['HTTP://EXAMPLE.ORG', true],
    ['javascript:alert(1)', false],
    ['data:text/html,<b>x</b>', false],
  ])('leaves the application for %s (followed: %s)', async (target, followed) => {
    const assign = vi.spyOn(location, 'assign').mockImplementation(() => {});
    const push = vi.spyOn(history, 'pushState');
    await navigate(target);
    expect(assign).toHaveBeenCalledTimes(followed ? 1 : 0);
    expect(push).not.toHaveBeenCalled();
  });

  it('ignores anything but text', async () => {
    const push = vi.spyOn(history, 'pushState');
    await navigate({ href: '/x' });
    await navigate(undefined);
    expect(push).not.toHaveBeenCalled();
  });
});

describe('link interception', () => {
  let link;
  beforeEach(() => {
    history.replaceState(null, '', '/');
    document.getElementById('app').innerHTML = '<a id="l"><span id="inner">go</span></a>';
    link = document.getElementById('l');
  });
  interceptLinks(document);

  function click(attrs, init = {}) {
    for (const [k, v] of Object.entries(attrs)) link.setAttribute(k, v);
    const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
    document.getElementById('inner').dispatchEvent(event);
    return event.defaultPrevented;
  }

  it.each([
    ['an in-app link', { href: '/favorites' }, {}, true],
    ['a relative link', { href: 'settings' }, {}, true],
    ['a web address', { href: 'https://x.org' }, {}, false],
    ['a MIDI download path', { href: '/api/songs/1/midi' }, {}, false],
    ['a recording', { href: '/audio/a.mp3' }, {}, false],
    ['mailto', { href: 'mailto:a@b.c' }, {}, false],
    ['tel', { href: 'tel:123' }, {}, false],
    ['an empty href', { href: '' }, {}, false],
    ['target _blank', { href: '/x', target: '_blank' }, {}, false],
    ['a download link', { href: '/x', download: '' }, {}, false],
    ['control held', { href: '/x' }, { ctrlKey: true }, false],
    ['meta held', { href: '/x' }, { metaKey: true }, false],
    ['shift held', { href: '/x' }, { shiftKey: true }, false],
    ['alt held', { href: '/x' }, { altKey: true }, false],
    ['the middle button', { href: '/x' }, { button: 1 }, false],
  ])('%s', (_name, attrs, init, intercepted) => {
    expect(click(attrs, init)).toBe(intercepted);
    if (intercepted) expect(location.pathname).toBe(new URL(attrs.href, 'http://h/').pathname);
  });
});
