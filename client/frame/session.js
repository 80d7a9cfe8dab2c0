// The sign-in session as the interface sees it: who is signed in, how that is cached across
// starts, and how a sign-out reaches the other windows.
import { AppState, apiRequest, isBanned, withFavorites } from './api.js';
import { StorageKeys, readJson, storageRemove, storageSet } from './stores.js';
import { navigate, redraw } from './navigation.js';

// The cache holds a user record, or the text "null" when the service last said nobody is
// signed in; both let the interface draw at once. Anything else counts as no cache.
export function readSessionCache() {
  const cached = readJson(StorageKeys.meCache);
  if (cached === null) return { hit: true, user: null };
  if (cached && typeof cached === 'object' && !Array.isArray(cached)) return { hit: true, user: withFavorites(cached) };
  return { hit: false, user: null };
}

export function writeSessionCache(user) {
  storageSet(StorageKeys.meCache, JSON.stringify(user ?? null));
}

// Same person with the same favourites, in the same order (the order is what the library
// shows, so a reordering must redraw too).
export function sameSession(a, b) {
  if (!a || !b) return !a && !b;
  if (a.id !== b.id) return false;
  const fa = a.favorites ?? [];
  const fb = b.favorites ?? [];
  return fa.length === fb.length && fa.every((id, i) => id === fb[i]);
}

export function setSignedIn(user) {
  AppState.user = withFavorites(user);
  writeSessionCache(AppState.user);
  return AppState.user;
}

// Starts the session. `hooks` are the start-up sequence's: `route` draws the current path,
// `afterFirstRoute` schedules reminders and the update check, `reload` reloads the page.
// Returns 'cached', 'fetched', 'offline' (the service cannot be reached, nothing drawn) or
// 'banned' (the account is suspended, nothing drawn).
export async function startSession(hooks) {
  const { route, afterFirstRoute = () => {}, reload = () => location.reload() } = hooks;
  const cache = readSessionCache();

  if (cache.hit) {
    AppState.user = cache.user;
    await runLogged(route);
    afterFirstRoute();
    backgroundCheck({ route, reload });
    return 'cached';
  }

  try {
    setSignedIn(await apiRequest('/api/auth/me'));
  } catch (err) {
    AppState.user = null;
    if (err?.offline) return 'offline';
    if (isBanned(err)) return 'banned';
    console.error('Auth init error:', err);
  }
  await runLogged(route);
  afterFirstRoute();
  return 'fetched';
}

async function runLogged(route) {
  try {
    await route();
  } catch (err) {
    console.error('Route error:', err);
  }
}

// Resolves when the check is over; start-up does not wait for it.
export function backgroundCheck({ route, reload }) {
  return apiRequest('/api/auth/me').then(
    async (answer) => {
      const user = withFavorites(answer);
      writeSessionCache(user);
      if (sameSession(AppState.user, user)) return;
      AppState.user = user;
      try {
        await route();
      } catch {
        // The page that was already drawn stays; the next navigation tries again.
      }
    },
    (err) => {
      if (isBanned(err)) reloadSuspended(reload);
      // Anything else: the cached user stays until the service answers again.
    },
  );
}

// A banned account reloads the page so that start-up shows "Account suspended". The cached
// user goes first: with it the start would take the cached path again, draw, learn of the
// ban in the background and reload, for ever.
export function reloadSuspended(reload = () => location.reload()) {
  storageRemove(StorageKeys.meCache);
  reload();
}

// Ends the session here and in every other window of this origin (they watch the
// "selv.loggedOut" key). A failed service call leaves the markers alone: the service may
// still hold the session, and the next start's check will say so.
export async function signOut() {
  let ok = true;
  try {
    await apiRequest('/api/auth/logout', { method: 'POST' });
  } catch {
    ok = false;
  }
  if (ok) {
    storageSet(StorageKeys.loggedOut, String(Date.now()));
    storageRemove(StorageKeys.meCache);
  }
  AppState.user = null;
  // Already home, navigate would keep the page as it is, still showing the signed-in user.
  if (location.pathname + location.search === '/') await redraw();
  else navigate('/');
  return ok;
}

// Installed at start-up: a sign-out in another window signs this one out too.
export function watchOtherWindows(route, target = globalThis) {
  target.addEventListener?.('storage', (e) => {
    if (e.key !== StorageKeys.loggedOut) return;
    AppState.user = null;
    Promise.resolve()
      .then(route)
      .catch((err) => console.error('Route error:', err));
  });
}
