// The one way the interface talks to the song service, the application state every page
// shares, and the catalogue metadata.

export const REQUEST_TIMEOUT_MS = 20_000;
export const TIMEOUT_MESSAGE = 'Request timed out — check your connection and try again.';
export const OFFLINE_MESSAGE = 'You appear to be offline. Check your connection and retry.';

export const AppState = {
  user: null,
  songs: [],
  playlists: [],
  meta: undefined,
  notifs: undefined,
};

// The error every failed service call raises: a plain Error carrying the fields pages read.
export function ServiceError(message, { status = 0, offline = false, data = null } = {}) {
  const err = new Error(message);
  err.name = 'ServiceError';
  err.status = status;
  err.offline = offline;
  err.data = data;
  return err;
}

export function isServiceError(err) {
  return err instanceof Error && err.name === 'ServiceError';
}

export function isBanned(err) {
  return err?.status === 403 && err?.data?.banned === true;
}

function hasHeader(headers, name) {
  const lower = name.toLowerCase();
  return Object.keys(headers).some((k) => k.toLowerCase() === lower);
}

function headerObject(headers) {
  if (!headers) return {};
  if (typeof headers.forEach === 'function' && !Array.isArray(headers)) {
    const out = {};
    headers.forEach((v, k) => {
      out[k] = v;
    });
    return out;
  }
  return Array.isArray(headers) ? Object.fromEntries(headers) : { ...headers };
}

export async function apiRequest(path, options = {}) {
  const { json, headers, signal, timeoutMs = REQUEST_TIMEOUT_MS, ...rest } = options;
  const sendHeaders = headerObject(headers);
  const init = { ...rest, headers: sendHeaders };
  if (json !== undefined) {
    init.body = JSON.stringify(json);
    if (!hasHeader(sendHeaders, 'Content-Type')) sendHeaders['Content-Type'] = 'application/json';
  }
  if (!hasHeader(sendHeaders, 'X-Requested-With')) sendHeaders['X-Requested-With'] = 'XMLHttpRequest';

  // A caller who brings a signal owns the call's lifetime; only our own controller times out.
  let timer = null;
  if (signal) {
    init.signal = signal;
  } else {
    const controller = new AbortController();
    timer = setTimeout(() => controller.abort(), timeoutMs);
    init.signal = controller.signal;
  }

  let res;
  try {
    res = await fetch(path, init);
  } catch (err) {
    clearTimeout(timer);
    const aborted = err?.name === 'AbortError' || init.signal.aborted;
    throw ServiceError(aborted ? TIMEOUT_MESSAGE : OFFLINE_MESSAGE, { status: 0, offline: true });
  }
  clearTimeout(timer);

  let body = null;
  if ((res.headers.get('content-type') || '').includes('json')) {
    try {
      body = await res.json();
    } catch {
      // A body that claims JSON but is empty or cut off reads as no body; the status decides.
      body = null;
    }
  }

  if (res.status < 200 || res.status > 299) {
    const message = typeof body?.error === 'string' && body.error ? body.error : `Request failed (${res.status})`;
    throw ServiceError(message, { status: res.status, data: body });
  }
  return body;
}

// User records from the service or the cache always carry a favourites array.
export function withFavorites(user) {
  if (!user || typeof user !== 'object') return null;
  return Array.isArray(user.favorites) ? user : { ...user, favorites: [] };
}

export function isAdmin() {
  return AppState.user?.role === 'admin';
}

export async function loadMeta() {
  if (AppState.meta) return AppState.meta;
  let meta;
  try {
    meta = await apiRequest('/api/meta');
  } catch {
    meta = null;
  }
  // Kept for the page's life even when it is the fallback: metadata is not worth a retry loop.
  AppState.meta = meta && Array.isArray(meta.categories) ? meta : { categories: [] };
  return AppState.meta;
}
