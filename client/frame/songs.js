// The catalogue as every page reads it: one list of song records kept in memory, fresh for a
// minute, cached in local storage per user so a start draws before the service answers, and
// refreshed in the background by at most one request at a time.
import { AppState, apiRequest } from './api.js';
import { StorageKeys, readJson, storageSet } from './stores.js';
import { escapeHtml, toast } from './ui.js';
import { redraw } from './navigation.js';

export const SONGS_FRESH_MS = 60_000;
export const SONGS_RETRY_TOAST_MS = 6_000;
export const SONGS_LOAD_FAILED = 'Could not load songs.';

const SongCache = {
  fetchedAt: 0,
  inFlight: null,
};

// For tests and for a fresh start of the page's life: forget when the list was fetched.
export function resetSongCache() {
  SongCache.fetchedAt = 0;
  SongCache.inFlight = null;
}

export function songsCacheKey(user = AppState.user) {
  return StorageKeys.songsPrefix + (user?.id != null ? String(user.id) : 'anon');
}

function nonEmpty(list) {
  return Array.isArray(list) && list.length > 0;
}

// Every successful fetch lands here. The entry written is the one of whoever is signed in
// now, which after a sign-in or sign-out is how the new user's entry first gets filled.
function keep(list, now) {
  AppState.songs = Array.isArray(list) ? list : [];
  SongCache.fetchedAt = now;
  storageSet(songsCacheKey(), JSON.stringify(AppState.songs));
  return AppState.songs;
}

export async function loadSongs() {
  const songs = AppState.songs;
  if (nonEmpty(songs)) {
    if (Date.now() - SongCache.fetchedAt < SONGS_FRESH_MS) return songs;
    refreshSongs();
    return songs;
  }

  const cached = readJson(songsCacheKey());
  if (nonEmpty(cached)) {
    AppState.songs = cached;
    refreshSongs();
    return cached;
  }

  try {
    keep(await apiRequest('/api/songs'), Date.now());
  } catch (err) {
    if (!Array.isArray(AppState.songs)) AppState.songs = [];
    showRetryToast(err?.offline ? err.message : SONGS_LOAD_FAILED);
  }
  return AppState.songs;
}

// The background refresh under way, if any: a page drawn from the cached list can redraw
// when it answers.
export function pendingRefresh() {
  return SongCache.inFlight;
}

export function refreshSongs() {
  if (SongCache.inFlight) return SongCache.inFlight;
  const run = apiRequest('/api/songs')
    .then(
      (list) => keep(list, Date.now()),
      // Someone is already looking at the stale list; a failure here is not worth a word.
      () => AppState.songs,
    )
    .finally(() => {
      if (SongCache.inFlight === run) SongCache.inFlight = null;
    });
  SongCache.inFlight = run;
  return run;
}

function showRetryToast(message) {
  const root = document.getElementById('toast-root');
  if (!root) {
    toast(message, true);
    return null;
  }
  const el = document.createElement('div');
  el.className = 'toast error toast-retry';
  el.setAttribute('role', 'alert');
  el.innerHTML = `<span>${escapeHtml(message)}</span> <button type="button" class="toast-action">Retry</button>`;
  el.querySelector('button').addEventListener('click', async () => {
    el.remove();
    await loadSongs();
    await redraw();
  });
  root.appendChild(el);
  setTimeout(() => el.remove(), SONGS_RETRY_TOAST_MS);
  return el;
}
