import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showFormError, startProvider } from './sign-in.js';

const toasts = () => [...document.querySelectorAll('#toast-root .toast')].map((t) => ({ text: t.textContent, error: t.classList.contains('error') }));

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div>';
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('starting a sign-in provider', () => {
  const answer = (status, body, type = 'application/json') => () =>
    Promise.resolve(new Response(body, { status, headers: { 'content-type': type } }));

  it.each([
    ['the service’s hint', answer(503, JSON.stringify({ error: 'x', hint: 'Signing in with Google is not available here.' })),
      'google', 'Signing in with Google is not available here.'],
    ['an unreadable body', answer(503, '<h1>busy</h1>', 'text/html'), 'github',
      'Signing in with GitHub is not available here. Use your email and password instead.'],
    ['no answer at all', () => Promise.reject(new TypeError('Failed to fetch')), 'google', 'You appear to be offline. Check your connection and retry.'],
  ])('stays on the page with an error toast on %s', async (_, fetcher, provider, message) => {
    const fetchSpy = vi.fn(fetcher);
    vi.stubGlobal('fetch', fetchSpy);
    const assign = vi.spyOn(window.location, 'assign').mockImplementation(() => {});
    await startProvider(provider);
    expect(fetchSpy.mock.calls[0][0]).toBe(`/api/auth/oauth/${provider}`);
    expect(fetchSpy.mock.calls[0][1].redirect).toBe('manual');
    expect(toasts()).toEqual([{ text: message, error: true }]);
    expect(assign).not.toHaveBeenCalled();
  });

  it('sends the window to the service when the start answers with anything else', async () => {
    // A redirect not followed reads as an opaque answer with status 0.
    vi.stubGlobal('fetch', vi.fn(() => Promise.resolve({ status: 0, type: 'opaqueredirect' })));
    const assign = vi.spyOn(window.location, 'assign').mockImplementation(() => {});
    await startProvider('github');
    expect(assign).toHaveBeenCalledWith('/api/auth/oauth/github');
    expect(toasts()).toEqual([]);
  });
});

describe('the form’s error line', () => {
  it.each([
    [{ status: 409, message: 'An account with this EMAIL already exists.' }, true],
    [{ status: 409, message: 'That name is taken.' }, false],
    [{ status: 400, message: 'Invalid email <b>x</b>' }, false],
  ])('%o offers the sign-in page: %s', (err, offered) => {
    const line = document.createElement('p');
    line.hidden = true;
    showFormError(line, err);
    expect(line.hidden).toBe(false);
    expect(line.querySelector('b')).toBeNull();
    expect(line.textContent).toBe(offered ? `${err.message} Log in instead →` : err.message);
    expect(line.querySelector('a')?.getAttribute('href') ?? null).toBe(offered ? '/login' : null);
  });
});
