import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppState } from './api.js';
import { navigate, redraw } from './navigation.js';
import { backgroundCheck, sameSession, signOut, startSession, watchOtherWindows } from './session.js';

vi.mock('./navigation.js', async (importOriginal) => ({ ...(await importOriginal()), navigate: vi.fn(), redraw: vi.fn() }));

const json = (status, body) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

// A fetch whose answer the test releases when it wants, to see what happens before it.
function deferredFetch() {
  let release;
  const gate = new Promise((resolve) => {
    release = resolve;
  });
  const fetch = vi.fn(() => gate.then((make) => make()));
  return { fetch, answer: (make) => release(make) };
}

const ann = { id: 'u1', name: 'Ann', email: 'a@x.org', role: 'member', favorites: ['s1', 's2'] };

beforeEach(() => {
  localStorage.clear();
  AppState.user = undefined;
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('session start from the cache', () => {
  it.each([
    ['a cached user', JSON.stringify(ann), ann],
    ['the text null', 'null', null],
    ['a user without favourites', '{"id":"u9","name":"Z"}', { id: 'u9', name: 'Z', favorites: [] }],
  ])('draws at once with %s, then checks the service', async (_name, cached, user) => {
    localStorage.setItem('selv.me.cache', cached);
    const { fetch, answer } = deferredFetch();
    vi.stubGlobal('fetch', fetch);
    const seen = [];
    const route = vi.fn(() => seen.push(AppState.user));
    const afterFirstRoute = vi.fn();
    expect(await startSession({ route, afterFirstRoute })).toBe('cached');
    expect(seen).toEqual([user]);
    expect(afterFirstRoute).toHaveBeenCalledOnce();
    expect(fetch).toHaveBeenCalledWith('/api/auth/me', expect.anything());
    answer(() => json(200, user));
  });

  it.each([
    ['the same user and favourites', ann, 1],
    ['the favourites in another order', { ...ann, favorites: ['s2', 's1'] }, 2],
    ['another user', { ...ann, id: 'u2' }, 2],
    ['nobody signed in any more', null, 2],
  ])('background answer with %s draws %i time(s) and refreshes the cache', async (_name, answerUser, draws) => {
    localStorage.setItem('selv.me.cache', JSON.stringify(ann));
    AppState.user = ann;
    vi.stubGlobal('fetch', vi.fn(async () => json(200, answerUser)));
    const route = vi.fn();
    route(); // the first drawing, done by start-up
    await backgroundCheck({ route, reload: vi.fn() });
    expect(route).toHaveBeenCalledTimes(draws);
    expect(AppState.user?.id ?? null).toBe(answerUser?.id ?? null);
    expect(JSON.parse(localStorage.getItem('selv.me.cache'))).toEqual(answerUser);
  });

  it.each([
    ['a banned account reloads', () => json(403, { error: 'Suspended', banned: true }), 1],
    ['a plain 403 keeps the cached user', () => json(403, { error: 'No' }), 0],
    ['no service keeps the cached user', () => Promise.reject(new TypeError('down')), 0],
  ])('background failure: %s', async (_name, make, reloads) => {
    localStorage.setItem('selv.me.cache', JSON.stringify(ann));
    AppState.user = ann;
    vi.stubGlobal('fetch', vi.fn(make));
    const reload = vi.fn();
    await backgroundCheck({ route: vi.fn(), reload });
    expect(reload).toHaveBeenCalledTimes(reloads);
    expect(AppState.user).toBe(ann);
    // A ban drops the cached user, or the reloaded page would draw from it and reload again.
    expect(localStorage.getItem('selv.me.cache') === null).toBe(reloads === 1);
  });

  it('a redraw that fails after the background check is swallowed', async () => {
    AppState.user = ann;
    vi.stubGlobal('fetch', vi.fn(async () => json(200, null)));
    const route = vi.fn(async () => {
      throw new Error('page broke');
    });
    await expect(backgroundCheck({ route, reload: vi.fn() })).resolves.toBeUndefined();
  });
});

describe('session start without a cache', () => {
  it.each([['nothing'], ['{not json'], ['"a text"'], ['[1]']])('with %s stored, waits for the service', async (stored) => {
    if (stored !== 'nothing') localStorage.setItem('selv.me.cache', stored);
    const { fetch, answer } = deferredFetch();
    vi.stubGlobal('fetch', fetch);
    const route = vi.fn();
    const started = startSession({ route });
    await Promise.resolve();
    expect(route).not.toHaveBeenCalled();
    answer(() => json(200, { ...ann, favorites: undefined }));
    expect(await started).toBe('fetched');
    expect(route).toHaveBeenCalledOnce();
    expect(AppState.user.favorites).toEqual([]);
    expect(JSON.parse(localStorage.getItem('selv.me.cache')).id).toBe('u1');
  });

  it.each([
    ['the service is down', () => Promise.reject(new TypeError('Failed to fetch')), 'offline', 0],
    ['the account is banned', () => json(403, { error: 'Suspended', banned: true }), 'banned', 0],
    ['the service fails otherwise', () => json(500, { error: 'boom' }), 'fetched', 1],
  ])('when %s', async (_name, make, outcome, draws) => {
    vi.stubGlobal('fetch', vi.fn(make));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const route = vi.fn();
    const afterFirstRoute = vi.fn();
    expect(await startSession({ route, afterFirstRoute })).toBe(outcome);
    expect(route).toHaveBeenCalledTimes(draws);
    expect(afterFirstRoute).toHaveBeenCalledTimes(draws);
    expect(AppState.user).toBeNull();
    if (outcome === 'fetched') expect(error.mock.calls[0][0]).toBe('Auth init error:');
  });
});

describe('sign-out', () => {
  it.each([
    ['succeeds', () => json(200, { ok: true }), true],
    ['fails', () => Promise.reject(new TypeError('down')), false],
  ])('when the service call %s', async (_name, make, marked) => {
    localStorage.setItem('selv.me.cache', JSON.stringify(ann));
    AppState.user = ann;
    const fetch = vi.fn(make);
    vi.stubGlobal('fetch', fetch);
    history.replaceState(null, '', '/library');
    navigate.mockClear();
    expect(await signOut()).toBe(marked);
    expect(fetch.mock.calls[0][0]).toBe('/api/auth/logout');
    expect(fetch.mock.calls[0][1].method).toBe('POST');
    expect(localStorage.getItem('selv.loggedOut') !== null).toBe(marked);
    expect(localStorage.getItem('selv.me.cache') === null).toBe(marked);
    expect(AppState.user).toBeNull();
    expect(navigate).toHaveBeenCalledWith('/');
  });

  it('redraws when the sign-out happens on the home page itself', async () => {
    history.replaceState(null, '', '/');
    AppState.user = ann;
    vi.stubGlobal('fetch', vi.fn(async () => json(200, { ok: true })));
    navigate.mockClear();
    redraw.mockReset().mockImplementation(() => expect(AppState.user).toBeNull());
    await signOut();
    expect(redraw).toHaveBeenCalledOnce();
    expect(navigate).not.toHaveBeenCalled();
  });

  it('another window’s sign-out clears the user and redraws; other keys do nothing', async () => {
    const target = new EventTarget();
    const route = vi.fn();
    watchOtherWindows(route, target);
    AppState.user = ann;
    target.dispatchEvent(Object.assign(new Event('storage'), { key: 'tonalia.prefs' }));
    await Promise.resolve();
    expect(AppState.user).toBe(ann);
    target.dispatchEvent(Object.assign(new Event('storage'), { key: 'selv.loggedOut' }));
    await Promise.resolve();
    expect(AppState.user).toBeNull();
    expect(route).toHaveBeenCalledOnce();
  });
});

describe('sameSession', () => {
  it.each([
    [null, null, true],
    [null, ann, false],
    [ann, { ...ann, name: 'Renamed' }, true],
    [ann, { ...ann, favorites: ['s1'] }, false],
  ])('%#', (a, b, same) => expect(sameSession(a, b)).toBe(same));
});
