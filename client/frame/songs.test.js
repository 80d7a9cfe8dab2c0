import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppState } from './api.js';
import { onRedraw } from './navigation.js';
import { loadSongs, refreshSongs, resetSongCache, songsCacheKey } from './songs.js';

const LIST = [{ id: 's1', title: 'One' }, { id: 's2', title: 'Two' }];

function json(body, status = 200) {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

// A fetch whose answers the test releases one by one, counting every call to /api/songs.
function controlledFetch() {
  const pending = [];
  const fn = vi.fn(
    () =>
      new Promise((resolve, reject) => {
        pending.push({ resolve, reject });
      }),
  );
  fn.answer = (body, status) => pending.shift().resolve(json(body, status));
  fn.fail = () => pending.shift().reject(new TypeError('Failed to fetch'));
  return fn;
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div>';
  localStorage.clear();
  AppState.user = null;
  AppState.songs = [];
  resetSongCache();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  onRedraw(null);
});

describe('freshness window', () => {
  it('fetches once, serves from memory within 60 s, and refreshes once in the background after', async () => {
    const fetch = vi.fn(async () => json(LIST));
    vi.stubGlobal('fetch', fetch);
    expect(await loadSongs()).toEqual(LIST);
    vi.setSystemTime(1_000_000 + 59_999);
    expect(await loadSongs()).toEqual(LIST);
    expect(fetch).toHaveBeenCalledTimes(1);

    // At 61 s several pages ask at once: each gets the list straight away, one request goes out.
    const slow = controlledFetch();
    vi.stubGlobal('fetch', slow);
    vi.setSystemTime(1_000_000 + 61_000);
    const answers = await Promise.all([loadSongs(), loadSongs(), loadSongs()]);
    for (const a of answers) expect(a).toBe(AppState.songs);
    expect(slow).toHaveBeenCalledTimes(1);

    const newer = [...LIST, { id: 's3', title: 'Three' }];
    slow.answer(newer);
    await flush();
    expect(AppState.songs).toEqual(newer);
    // The refresh counts as a fetch: the next call within the window asks nothing.
    await loadSongs();
    expect(slow).toHaveBeenCalledTimes(1);
  });

  it('never treats an empty catalogue as fresh or cached', async () => {
    const fetch = vi.fn(async () => json([]));
    vi.stubGlobal('fetch', fetch);
    localStorage.setItem('selv.songs.anon', '[]');
    await loadSongs();
    await loadSongs();
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});

describe('local cache', () => {
  it('draws from the cache at once and refreshes behind it', async () => {
    localStorage.setItem('selv.songs.anon', JSON.stringify(LIST));
    const slow = controlledFetch();
    vi.stubGlobal('fetch', slow);
    expect(await loadSongs()).toEqual(LIST);
    expect(slow).toHaveBeenCalledTimes(1);
    slow.answer([LIST[0]]);
    await flush();
    expect(AppState.songs).toEqual([LIST[0]]);
    expect(JSON.parse(localStorage.getItem('selv.songs.anon'))).toEqual([LIST[0]]);
  });

  it('keeps one entry per user and one for signed-out use', async () => {
    expect(songsCacheKey(null)).toBe('selv.songs.anon');
    expect(songsCacheKey({ id: 42 })).toBe('selv.songs.42');

    localStorage.setItem('selv.songs.anon', JSON.stringify([{ id: 'anon-song' }]));
    AppState.user = { id: 'u1', favorites: [] };
    vi.stubGlobal('fetch', vi.fn(async () => json(LIST)));
    expect(await loadSongs()).toEqual(LIST);
    expect(JSON.parse(localStorage.getItem('selv.songs.u1'))).toEqual(LIST);
    expect(JSON.parse(localStorage.getItem('selv.songs.anon'))).toEqual([{ id: 'anon-song' }]);
  });

  it.each([
    ['unreadable text', '{oops'],
    ['not a list', '{"id":1}'],
  ])('treats %s as no cache', async (_name, text) => {
    localStorage.setItem('selv.songs.anon', text);
    vi.stubGlobal('fetch', vi.fn(async () => json(LIST)));
    expect(await loadSongs()).toEqual(LIST);
  });

  it('ignores a storage that refuses the write', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    vi.stubGlobal('fetch', vi.fn(async () => json(LIST)));
    expect(await loadSongs()).toEqual(LIST);
    vi.restoreAllMocks();
  });
});

describe('failures', () => {
  it('a failed first fetch shows Retry; Retry loads and redraws the current page', async () => {
    const slow = controlledFetch();
    vi.stubGlobal('fetch', slow);
    const first = loadSongs();
    slow.answer({ error: 'boom' }, 500);
    expect(await first).toEqual([]);
    const toastEl = document.querySelector('#toast-root .toast.error');
    expect(toastEl.textContent).toContain('Could not load songs.');

    const route = vi.fn();
    onRedraw(route);
    toastEl.querySelector('button').click();
    expect(document.querySelector('#toast-root .toast')).toBeNull();
    await flush();
    slow.answer(LIST);
    await vi.waitFor(() => expect(route).toHaveBeenCalledTimes(1));
    expect(AppState.songs).toEqual(LIST);
  });

  it('shows the offline message itself when no answer came', async () => {
    const slow = controlledFetch();
    vi.stubGlobal('fetch', slow);
    const first = loadSongs();
    slow.fail();
    await first;
    expect(document.querySelector('#toast-root .toast').textContent).toContain('You appear to be offline.');
  });

  it('keeps the stale list silently when a background refresh fails', async () => {
    AppState.songs = LIST;
    const slow = controlledFetch();
    vi.stubGlobal('fetch', slow);
    const refresh = refreshSongs();
    expect(refreshSongs()).toBe(refresh);
    slow.fail();
    expect(await refresh).toBe(LIST);
    expect(document.querySelector('#toast-root').childElementCount).toBe(0);
    // The slot is free again: the next refresh asks anew.
    refreshSongs();
    expect(slow).toHaveBeenCalledTimes(2);
  });

  it('falls back on a plain toast without the container, and mends a non-list state', async () => {
    document.body.innerHTML = '';
    AppState.songs = null;
    vi.stubGlobal('fetch', vi.fn(async () => json({}, 503)));
    expect(await loadSongs()).toEqual([]);
  });
});
