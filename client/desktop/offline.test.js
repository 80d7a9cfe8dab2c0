import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SW_GENERATION, registerServiceWorker, setupOffline } from './offline.js';

// A window with a worker registration, two caches and a reload counter.
function fakeWindow({ desktop = false, controller = null, failCaches = false } = {}) {
  const registration = { unregister: vi.fn(async () => true) };
  const names = new Set(['selvaro-v7-appsplit-precache-v2-http://h/', 'api-songs']);
  return {
    __SELVARO__: desktop ? {} : undefined,
    navigator: { serviceWorker: { controller, getRegistrations: async () => [registration] } },
    caches: {
      keys: async () => {
        if (failCaches) throw new DOMException('The operation is insecure.', 'SecurityError');
        return [...names];
      },
      delete: async (n) => names.delete(n),
    },
    location: { reload: vi.fn() },
    registration,
    names,
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('offline set-up', () => {
  it.each([
    // case, desktop host, stored tag, controlled, outcome, wiped, reloads, registers
    ['desktop host, controlled by an old worker', true, null, true, 'desktop', true, 1, false],
    ['desktop host, clean', true, SW_GENERATION, false, 'desktop', true, 0, false],
    ['browser, older tag and worker', false, 'selv-v22', true, 'reloaded', true, 1, false],
    ['browser, first visit', false, null, false, 'registered', true, 0, true],
    ['browser, current tag', false, SW_GENERATION, true, 'registered', false, 0, true],
  ])('%s', async (_case, desktop, tag, isControlled, outcome, wiped, reloads, registers) => {
    if (tag) localStorage.setItem('selv.swgen', tag);
    const g = fakeWindow({ desktop, controller: isControlled ? {} : null });
    const register = vi.fn(async () => null);
    expect(await setupOffline(g, { register })).toBe(outcome);
    expect(g.registration.unregister).toHaveBeenCalledTimes(wiped ? 1 : 0);
    expect(g.names.size).toBe(wiped ? 0 : 2);
    expect(g.location.reload).toHaveBeenCalledTimes(reloads);
    expect(register).toHaveBeenCalledTimes(registers ? 1 : 0);
    if (!desktop) expect(localStorage.getItem('selv.swgen')).toBe(SW_GENERATION);
  });

  it('a storage failure is logged and the application goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const g = fakeWindow({ failCaches: true });
    expect(await setupOffline(g, { register: vi.fn() })).toBe('failed');
    expect(warn).toHaveBeenCalledWith('sw setup', expect.any(DOMException));
  });
});

describe('worker registration', () => {
  function fakeWorkbox() {
    const made = [];
    class Workbox {
      constructor(url, options) {
        this.args = [url, options];
        this.handlers = {};
        this.register = vi.fn(async () => ({}));
        made.push(this);
      }
      addEventListener(type, fn) {
        this.handlers[type] = fn;
      }
    }
    return { made, load: async () => ({ Workbox }) };
  }

  it('registers /sw.js as a classic script, says when ready offline, and reloads when a new worker takes over', async () => {
    const g = fakeWindow();
    const { made, load } = fakeWorkbox();
    const onOfflineReady = vi.fn();
    await registerServiceWorker(g, { onOfflineReady, load });
    const [wb] = made;
    expect(wb.args).toEqual(['/sw.js', { scope: '/', type: 'classic' }]);
    expect(wb.register).toHaveBeenCalledOnce();
    wb.handlers.installed({ isUpdate: true });
    wb.handlers.activated({ isUpdate: false, isExternal: false });
    expect([onOfflineReady.mock.calls.length, g.location.reload.mock.calls.length]).toEqual([0, 0]);
    wb.handlers.installed({ isUpdate: false });
    wb.handlers.activated({ isUpdate: true });
    wb.handlers.activated({ isUpdate: false, isExternal: true });
    expect([onOfflineReady.mock.calls.length, g.location.reload.mock.calls.length]).toEqual([1, 2]);
  });

  it('does nothing without worker support or when the module cannot be loaded', async () => {
    const { made, load } = fakeWorkbox();
    expect(await registerServiceWorker({ navigator: {} }, { load })).toBeNull();
    expect(await registerServiceWorker(fakeWindow(), { load: () => Promise.reject(new Error('offline')) })).toBeNull();
    expect(made).toHaveLength(0);
  });
});
