import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppState, OFFLINE_MESSAGE, TIMEOUT_MESSAGE, apiRequest, loadMeta } from './api.js';

function answer(status, body, contentType) {
  const headers = new Headers(contentType ? { 'content-type': contentType } : {});
  return new Response(status === 204 ? null : body, { status, headers });
}

// A fetch that never answers until its signal aborts, like a service that hangs.
function hangingFetch() {
  return vi.fn(
    (_url, init) =>
      new Promise((_resolve, reject) => {
        init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      }),
  );
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('apiRequest answers', () => {
  it.each([
    ['JSON success', answer(200, '{"ok":true}', 'application/json'), { ok: true }],
    ['204 without content type', answer(204), null],
    ['HTML where JSON was expected', answer(200, '<html>hi</html>', 'text/html'), null],
    ['JSON with charset', answer(200, '[1,2]', 'application/json; charset=utf-8'), [1, 2]],
    ['JSON type with an empty body', answer(200, '', 'application/json'), null],
  ])('%s', async (_name, res, expected) => {
    vi.stubGlobal('fetch', vi.fn(async () => res));
    await expect(apiRequest('/api/x')).resolves.toEqual(expected);
  });

  it.each([
    ['404 with error', answer(404, '{"error":"No such song"}', 'application/json'), 'No such song', 404, { error: 'No such song' }],
    ['500 HTML page', answer(500, '<h1>oops</h1>', 'text/html'), 'Request failed (500)', 500, null],
    ['403 banned', answer(403, '{"error":"Suspended","banned":true}', 'application/json'), 'Suspended', 403, { error: 'Suspended', banned: true }],
    ['400 with an empty error text', answer(400, '{"error":""}', 'application/json'), 'Request failed (400)', 400, { error: '' }],
  ])('%s raises a ServiceError', async (_name, res, message, status, data) => {
    vi.stubGlobal('fetch', vi.fn(async () => res));
    const err = await apiRequest('/api/x').catch((e) => e);
    expect(err).toMatchObject({ name: 'ServiceError', message, status, offline: false, data });
  });

  it('reports a network failure as offline', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    const err = await apiRequest('/api/x').catch((e) => e);
    expect(err).toMatchObject({ message: OFFLINE_MESSAGE, status: 0, offline: true, data: null });
  });
});

describe('apiRequest request shape', () => {
  it('sends JSON with its headers; the caller’s own headers win', async () => {
    const fetch = vi.fn(async () => answer(200, '{}', 'application/json'));
    vi.stubGlobal('fetch', fetch);
    await apiRequest('/api/a', { method: 'POST', json: { a: '<b>' }, credentials: 'include' });
    await apiRequest('/api/b', {
      json: {},
      headers: { 'content-type': 'application/vnd+json', 'x-requested-with': 'Mine' },
    });
    const [, first] = fetch.mock.calls[0];
    expect(first).toMatchObject({
      method: 'POST',
      body: '{"a":"<b>"}',
      credentials: 'include',
      headers: { 'Content-Type': 'application/json', 'X-Requested-With': 'XMLHttpRequest' },
    });
    expect(first).not.toHaveProperty('json');
    expect(fetch.mock.calls[1][1].headers).toEqual({ 'content-type': 'application/vnd+json', 'x-requested-with': 'Mine' });
  });

  it('passes a form body through untouched', async () => {
    const fetch = vi.fn(async () => answer(200, '{}', 'application/json'));
    vi.stubGlobal('fetch', fetch);
    const form = new FormData();
    await apiRequest('/api/songs', { method: 'POST', body: form });
    expect(fetch.mock.calls[0][1].body).toBe(form);
    expect(fetch.mock.calls[0][1].headers).toEqual({ 'X-Requested-With': 'XMLHttpRequest' });
  });
});

describe('apiRequest time-out', () => {
  beforeEach(() => vi.useFakeTimers());

  it('gives up after 20 s with the time-out message', async () => {
    vi.stubGlobal('fetch', hangingFetch());
    const pending = apiRequest('/api/slow').catch((e) => e);
    await vi.advanceTimersByTimeAsync(19_999);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toMatchObject({ message: TIMEOUT_MESSAGE, status: 0, offline: true });
  });

  it('has no time-out under a caller’s signal; aborting it reads as a time-out', async () => {
    vi.stubGlobal('fetch', hangingFetch());
    const caller = new AbortController();
    let settled = false;
    const pending = apiRequest('/api/slow', { signal: caller.signal })
      .catch((e) => e)
      .finally(() => {
        settled = true;
      });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(settled).toBe(false);
    caller.abort();
    expect(await pending).toMatchObject({ message: TIMEOUT_MESSAGE, status: 0, offline: true });
  });

  it('does not time the reading of a body that has arrived', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => answer(200, '{"a":1}', 'application/json')));
    await expect(apiRequest('/api/x', { timeoutMs: 5 })).resolves.toEqual({ a: 1 });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('loadMeta', () => {
  beforeEach(() => {
    AppState.meta = undefined;
  });

  it('fetches once and keeps the answer', async () => {
    const fetch = vi.fn(async () => answer(200, '{"categories":["Praise & Worship"]}', 'application/json'));
    vi.stubGlobal('fetch', fetch);
    expect(await loadMeta()).toEqual({ categories: ['Praise & Worship'] });
    expect(await loadMeta()).toEqual({ categories: ['Praise & Worship'] });
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a failure', async () => answer(500, '', 'text/plain')],
    ['an HTML answer', async () => answer(200, '<html>', 'text/html')],
  ])('falls back to no categories on %s and does not retry', async (_name, impl) => {
    const fetch = vi.fn(impl);
    vi.stubGlobal('fetch', fetch);
    expect(await loadMeta()).toEqual({ categories: [] });
    await loadMeta();
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});
