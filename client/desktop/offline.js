// Offline use of the browser version: the service worker (/sw.js) keeps the interface's files
// and recent song data. Inside the desktop host the host serves the files itself, so any
// worker or cache left by an earlier browser-style run is removed instead. A generation tag
// lets a build wipe every worker and cache of older builds once.
import { StorageKeys, storageGet, storageSet } from '../frame/stores.js';
import { isDesktopHost } from './host.js';

export const SW_GENERATION = 'selv-v23';
export const SW_URL = '/sw.js';

async function removeWorkersAndCaches(g) {
  const registrations = (await g.navigator?.serviceWorker?.getRegistrations?.()) ?? [];
  await Promise.all(registrations.map((r) => r.unregister().catch(() => false)));
  const names = (await g.caches?.keys?.()) ?? [];
  await Promise.all(names.map((name) => g.caches.delete(name).catch(() => false)));
}

const controlled = (g) => Boolean(g.navigator?.serviceWorker?.controller);

// Never throws: without offline support the application runs as it is.
export async function setupOffline(g = globalThis, { register = registerServiceWorker } = {}) {
  try {
    if (isDesktopHost(g)) {
      const reload = controlled(g);
      await removeWorkersAndCaches(g);
      if (reload) g.location.reload();
      return 'desktop';
    }
    if (storageGet(StorageKeys.swgen) !== SW_GENERATION) {
      const reload = storageGet(StorageKeys.swgen) !== null || controlled(g);
      await removeWorkersAndCaches(g);
      storageSet(StorageKeys.swgen, SW_GENERATION);
      if (reload) {
        g.location.reload();
        return 'reloaded';
      }
    }
    await register(g, { onOfflineReady: () => console.info('Selvaro ready offline') });
    return 'registered';
  } catch (err) {
    console.warn('sw setup', err);
    return 'failed';
  }
}

// Loads Workbox's registration module on demand and registers the worker once the page has
// finished loading. A worker that takes over from an earlier one reloads the page, so the
// page and its files always come from one build.
export async function registerServiceWorker(g = globalThis, { onOfflineReady, load = () => import('workbox-window') } = {}) {
  if (!g.navigator || !('serviceWorker' in g.navigator)) return null;
  let Workbox;
  try {
    ({ Workbox } = await load());
  } catch {
    return null;
  }
  const wb = new Workbox(SW_URL, { scope: '/', type: 'classic' });
  wb.addEventListener('activated', (event) => {
    if (event.isUpdate || event.isExternal) g.location.reload();
  });
  wb.addEventListener('installed', (event) => {
    if (!event.isUpdate) onOfflineReady?.();
  });
  // Workbox defers the registration itself until the window's load event.
  wb.register().catch(() => {});
  return wb;
}
