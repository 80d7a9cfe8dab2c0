import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentWindow, desktopTitleBar, installLockdown, isDesktopHost, isServedByHost, redirectServiceRequests } from './host.js';

const BASE = 'http://127.0.0.1:3000';

// A stand-in global object, so each case decides what the host injected and where the page
// came from without touching the test window's own.
function fakeGlobal({ api, internals, location = { hostname: 'selvaro.localhost', protocol: 'selvaro:' } } = {}) {
  return { __SELVARO__: api, __SELVARO_INTERNALS__: internals, location, fetch: vi.fn(async () => 'answer'), document };
}

beforeEach(() => {
  document.body.className = '';
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div>';
});
afterEach(() => vi.restoreAllMocks());

describe('host detection', () => {
  it.each([
    ['no host objects', {}, false, false],
    ['the script API on the embedded scheme', { api: {} }, true, true],
    ['the bridge alone on the embedded scheme', { internals: {} }, true, true],
    ['the host on a loopback page', { api: {}, location: { hostname: '127.0.0.1', protocol: 'http:' } }, true, false],
    ['the host with an empty host name and the scheme as protocol', { api: {}, location: { hostname: '', protocol: 'selvaro:' } }, true, true],
    ['a browser on a look-alike scheme without the host', { location: { hostname: 'selvaro.localhost', protocol: 'selvaro:' } }, false, false],
  ])('%s', (_name, opts, desktop, served) => {
    const g = fakeGlobal(opts);
    expect(isDesktopHost(g)).toBe(desktop);
    expect(isServedByHost(g)).toBe(served);
  });
});

describe('service base redirection', () => {
  it.each([
    ['/api/songs', `${BASE}/api/songs`],
    ['/audio/a.mp3', `${BASE}/audio/a.mp3`],
    ['/updates/latest.json', `${BASE}/updates/latest.json`],
    ['/apix', `${BASE}/apix`],
  ])('%s goes to the remote base with credentials', async (url, remote) => {
    const g = fakeGlobal({ api: {} });
    const previous = g.fetch;
    redirectServiceRequests(g, BASE);
    await g.fetch(url, { method: 'POST', credentials: 'omit', headers: { a: 'b' } });
    expect(previous).toHaveBeenCalledWith(remote, { method: 'POST', credentials: 'include', headers: { a: 'b' } });
  });

  it('reads the URL of a request object, and leaves embedded files alone', async () => {
    const g = fakeGlobal({ api: {} });
    const previous = g.fetch;
    redirectServiceRequests(g, BASE);
    await g.fetch({ url: '/api/me' });
    expect(previous).toHaveBeenLastCalledWith(`${BASE}/api/me`, { credentials: 'include' });
    for (const args of [['/assets/index.css'], ['/media-v8/x.webp', { cache: 'no-store' }], [{}]]) {
      await g.fetch(...args);
      expect(previous).toHaveBeenLastCalledWith(...args);
    }
  });
});

describe('title bar', () => {
  function host(handle) {
    return fakeGlobal({ api: { window: { getCurrentWindow: () => handle } } });
  }

  it('is added once, only inside the host', () => {
    desktopTitleBar(fakeGlobal({}));
    expect(document.getElementById('win-titlebar')).toBeNull();
    const g = host({});
    desktopTitleBar(g);
    desktopTitleBar(g);
    expect(document.querySelectorAll('#win-titlebar')).toHaveLength(1);
    expect(document.body.classList.contains('desktop-app')).toBe(true);
    const buttons = [...document.querySelectorAll('#win-titlebar .win-controls .win-btn')];
    expect(buttons.map((b) => [b.dataset.win, b.title, b.getAttribute('aria-label')])).toEqual([
      ['min', 'Minimize', 'Minimize'],
      ['max', 'Maximize', 'Maximize'],
      ['close', 'Close', 'Close'],
    ]);
    expect(buttons[2].classList.contains('win-close')).toBe(true);
    expect(buttons[1].querySelector('[data-win-max-ico]')).not.toBeNull();
  });

  it.each([
    ['min', 'minimize'],
    ['max', 'toggleMaximize'],
    ['close', 'close'],
  ])('%s calls %s on the current window', async (win, op) => {
    const handle = { minimize: vi.fn(), toggleMaximize: vi.fn(), close: vi.fn() };
    desktopTitleBar(host(handle));
    document.querySelector(`[data-win="${win}"]`).click();
    await Promise.resolve();
    expect(handle[op]).toHaveBeenCalledOnce();
  });

  it.each([
    ['no window handle', null, 'Window control unavailable (minimize)'],
    ['a handle without the command', {}, 'Window control unavailable (minimize)'],
    ['a refused command', { minimize: () => Promise.reject(new Error('command not allowed')) }, 'Window minimize failed: command not allowed'],
    ['a failure without a message', { minimize: () => Promise.reject('denied') }, 'Window minimize failed: denied'],
  ])('%s gives an error toast and the page stays usable', async (_name, handle, message) => {
    desktopTitleBar(host(handle));
    document.querySelector('[data-win="min"]').click();
    await new Promise((r) => setTimeout(r, 0));
    expect(document.querySelector('.toast.error').textContent).toBe(message);
  });

  it('finds the window through the bridge when the script API has none', async () => {
    const invoke = vi.fn(async () => null);
    const g = fakeGlobal({ internals: { invoke, metadata: { currentWindow: { label: 'main' } } } });
    await currentWindow(g).toggleMaximize();
    expect(invoke).toHaveBeenCalledWith('window.toggle_maximize', { label: 'main' });
    expect(currentWindow(fakeGlobal({ api: { window: { getCurrent: () => 'old-style' } } }))).toBe('old-style');
    expect(currentWindow(fakeGlobal({ api: { window: { getCurrentWindow: () => { throw new Error('x'); } } } }))).toBeNull();
  });
});

describe('lockdown', () => {
  it('does nothing in a browser', () => {
    expect(installLockdown(fakeGlobal({}))).toBe(false);
  });

  it('inside the host blocks the context menu except where allowed, and developer keys', () => {
    const doc = document.implementation.createHTMLDocument('');
    doc.body.innerHTML = '<p id="plain">x</p><div data-allow-context><span id="ok">y</span></div>';
    expect(installLockdown({ ...fakeGlobal({ api: {} }), document: doc })).toBe(true);
    const menu = (id) => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      doc.getElementById(id).dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(menu('plain')).toBe(true);
    expect(menu('ok')).toBe(false);
    const key = (init) => {
      const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      doc.body.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(key({ key: 'F12' })).toBe(true);
    expect(key({ key: 'I', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(key({ key: 'u', ctrlKey: true })).toBe(true);
    expect(key({ key: 'c', ctrlKey: true })).toBe(false);
    expect(key({ key: 'k', ctrlKey: true })).toBe(false);
  });
});
