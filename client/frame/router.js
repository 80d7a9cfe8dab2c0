// In-app navigation and the router: the current path picks a page, which awaits its data
// and draws into the app root.
import { AppState, apiRequest, isAdmin, isBanned, withFavorites } from './api.js';
import { byLang } from './lang.js';
import { closeMenus, escapeHtml, isMobile, toast } from './ui.js';
import { pageFrame } from './page-frame.js';
import { icon } from './icons.js';
import { reloadSuspended } from './session.js';
import { hostServiceStatus, serviceProblemText } from '../desktop/service-status.js';
import { workingOffline } from '../desktop/host.js';

import * as songCatalog from './songs.js';
import * as songForms from '../catalog/song-forms.js';
import * as home from '../catalog/home-page.js';

// The interface ships as a small entry chunk (start-up, router, frame, session, catalogue
// cache and the home page) and one chunk per page family, fetched the first time one of its
// pages is routed and prefetched once the first page is drawn and the browser is idle.
//
// Adding a page: export it from a module of its family's folder and add one line below,
// `exportedName: 'folder'`. A page named here whose module has not landed yet draws the home
// page. Helpers other pages look up by name (search suggestions, the desktop's reminders,
// update check and notifications, offline set-up) are listed the same way.
export const PAGE_FAMILIES = {
  libraryPage: 'catalog',
  mobileLibraryPage: 'catalog',
  playlistsPage: 'catalog',
  historyPage: 'catalog',
  favoritesPage: 'catalog',
  artistsPage: 'catalog',
  artistPage: 'catalog',
  explorePage: 'catalog',
  keysPage: 'catalog',
  searchPage: 'catalog',
  mobileSearchPage: 'catalog',
  requestsPage: 'catalog',
  attachSearchSuggestions: 'catalog',
  Player: 'player',
  loadYT: 'player',
  uploadPage: 'intake',
  loginPage: 'accounts',
  registerPage: 'accounts',
  onboardingPage: 'accounts',
  forgotPage: 'accounts',
  resetPage: 'accounts',
  settingsPage: 'accounts',
  profilePage: 'accounts',
  adminPage: 'admin',
  chordsPage: 'learn',
  quizPage: 'learn',
  setPage: 'sets',
  stagePage: 'sets',
  sharedSetPage: 'sets',
  scheduleReminders: 'desktop',
  scheduleUpdateCheck: 'desktop',
  notify: 'desktop',
  announceFeedItem: 'desktop',
  setupOffline: 'desktop',
};

// Every module a family may hold, by folder; the build puts each folder's modules in one
// chunk (see vite.config.js). Modules of the entry chunk are left out.
const familyModules = import.meta.glob(
  [
    '../catalog/*.js',
    '../player/*.js',
    '../intake/*.js',
    '../accounts/*.js',
    '../admin/*.js',
    '../learn/*.js',
    '../sets/*.js',
    '../desktop/*.js',
    '!../**/*.test.js',
    '!../**/*-fixtures.js',
    '!../catalog/home-page.js',
    '!../catalog/song-forms.js',
    '!../catalog/derive.js',
    '!../catalog/batches.js',
    '!../desktop/host.js',
    '!../desktop/remote-base.js',
  ],
);

function loadersByFamily(modules) {
  const families = new Map();
  for (const [path, load] of Object.entries(modules)) {
    const family = path.split('/')[1];
    if (!families.has(family)) families.set(family, []);
    families.get(family).push(load);
  }
  return families;
}

export const Pages = {
  byName: new Map(),
  // Folder → loaders of its modules; tests replace it.
  families: loadersByFamily(familyModules),
  loading: new Map(),

  register(name, value) {
    Pages.byName.set(name, value);
  },

  // Registers every export of a loaded module, keeping names already taken.
  add(mod) {
    for (const [name, value] of Object.entries(mod)) {
      if (!Pages.byName.has(name)) Pages.register(name, value);
    }
  },

  // The value when its family is loaded, else null (see `load`).
  get(name) {
    return Pages.byName.get(name) ?? null;
  },

  // Fetches a family's chunk once; a failed fetch (a file missing after an update, the
  // service gone) may be retried by the next call.
  loadFamily(family) {
    let pending = Pages.loading.get(family);
    if (!pending) {
      const loaders = Pages.families.get(family) ?? [];
      pending = Promise.all(loaders.map((load) => load())).then((mods) => mods.forEach(Pages.add));
      pending.catch(() => Pages.loading.delete(family));
      Pages.loading.set(family, pending);
    }
    return pending;
  },

  // The named value, fetching its family's chunk first when needed; null when no module
  // exports it.
  async load(name) {
    if (Pages.byName.has(name)) return Pages.byName.get(name);
    const family = PAGE_FAMILIES[name];
    if (family) await Pages.loadFamily(family);
    return Pages.get(name);
  },

  // Calls `use` with the named value as soon as it is there, without making the caller wait;
  // a value that never comes (or a family that fails to load) is silently skipped.
  use(name, use) {
    const now = Pages.get(name);
    if (now != null) return void use(now);
    Pages.load(name).then(
      (value) => value != null && use(value),
      () => {},
    );
  },

  // Fetches the remaining families one at a time while the page has nothing else to do.
  prefetch(idle = globalThis.requestIdleCallback ?? ((fn) => setTimeout(fn, 200))) {
    const queue = [...Pages.families.keys()].filter((f) => !Pages.loading.has(f));
    const next = () => {
      const family = queue.shift();
      if (!family) return;
      Pages.loadFamily(family).then(
        () => idle(next),
        () => idle(next),
      );
    };
    idle(next);
  },
};

for (const mod of [songCatalog, songForms, home]) Pages.add(mod);

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
// Addresses that would run script or carry a document in the window: never followed.
const REFUSED_SCHEMES = /^(javascript|data|vbscript):/i;

function appRoot() {
  return document.getElementById('app');
}

function decode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    // A malformed escape (a stray "%") is shown as typed rather than breaking the page.
    return text;
  }
}

export function navigate(url) {
  if (typeof url !== 'string') return;
  const origin = location.origin;
  let target = url.trim();
  if (SCHEME.test(target) && !(origin && origin !== 'null' && target.startsWith(origin))) {
    if (!REFUSED_SCHEMES.test(target)) location.assign(target);
    return;
  }
  if (origin && origin !== 'null' && target.startsWith(origin)) target = target.slice(origin.length);
  // "//library" is an in-app path with an empty piece, not an address on another host.
  target = '/' + target.replace(/^\/+/, '');
  if (target === location.pathname + location.search) return;
  history.pushState(null, '', target);
  return route();
}

export function interceptLinks(doc = document) {
  doc.addEventListener('click', (e) => {
    if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    const link = e.target?.closest?.('a[href]');
    if (!link) return;
    const href = link.getAttribute('href');
    if (!href || /^(http|mailto:|tel:|\/api\/|\/audio\/)/.test(href)) return;
    if (link.getAttribute('target') === '_blank' || link.hasAttribute('download')) return;
    e.preventDefault();
    navigate(href);
  });
}

// The parsed current address: pieces without empty ones, and the query.
export function currentAddress(loc = location) {
  return {
    pieces: loc.pathname.split('/').filter(Boolean),
    query: new URLSearchParams(loc.search),
  };
}

// Calls the named page, or draws the home page when that page has not landed yet.
async function page(name, ...args) {
  const fn = await Pages.load(name);
  return typeof fn === 'function' ? fn(...args) : homePage();
}

function homePage() {
  const fn = Pages.get(isMobile() ? 'mobileHomePage' : 'homePage') ?? Pages.get('homePage');
  if (typeof fn === 'function') return fn();
  // No home page registered: the frame around an empty content area.
  pageFrame('home');
}

async function narrow(wide, mobile, ...args) {
  const name = isMobile() && typeof (await Pages.load(mobile)) === 'function' ? mobile : wide;
  return page(name, ...args);
}

// The address of the page before the one drawn now, for the song page's way back. Going from one
// song to the next keeps the way back the first song had.
let shownPath = null;
let songOrigin = null;

function noteRoute(path) {
  const isSong = (p) => /^\/song\//.test(p ?? '');
  if (isSong(path) && !isSong(shownPath)) songOrigin = shownPath;
  shownPath = path;
}

async function songRoute(id, query) {
  const Player = await Pages.load('Player');
  if (!Player?.render) return homePage();
  const loadPlaylists = Pages.get('loadPlaylists');
  const loadSongs = Pages.get('loadSongs');
  await Promise.all([
    typeof loadPlaylists === 'function' ? loadPlaylists() : null,
    typeof loadSongs === 'function' ? Promise.resolve(loadSongs()).catch(() => null) : null,
  ]);
  const index = Number.parseInt(query.get('i') ?? '', 10);
  return Player.render(appRoot(), id, {
    setlistId: query.get('setlist') ?? undefined,
    index: Number.isFinite(index) ? index : 0,
    // A shared set opens its songs in the keys it plays them in.
    transpose: /^-?\d{1,2}$/.test(query.get('t') ?? '') ? Number(query.get('t')) : undefined,
    from: songOrigin,
  });
}

// The verification link opened in the window where the member is already signed in: they stay
// signed in, on the home page under its own address, and the account is read again so the
// "verify your e-mail" banner goes at once.
async function verifiedWhileSignedIn(query) {
  history.replaceState(null, '', '/');
  const ok = Boolean(query.get('verified'));
  if (ok) {
    try {
      const user = await apiRequest('/api/auth/me');
      if (user) AppState.user = withFavorites(user);
    } catch {
      // The banner stays until the next start; the address is verified all the same.
    }
  }
  return withToast(
    homePage(),
    ok ? byLang('Email verified', 'E-mail vérifié') : byLang('This verification link has expired or was already used.', 'Ce lien de vérification a expiré ou a déjà servi.'),
    !ok,
  );
}

// A page's chunk may still be on its way: the toast that goes with the page is shown once the
// page is drawn, so it stays for its whole time beside it.
async function withToast(drawn, text, isError = false) {
  try {
    return await drawn;
  } finally {
    toast(text, isError);
  }
}

// The route table, tried top-down on the first piece of the path.
function dispatch(pieces, query) {
  const [first, second] = pieces;
  switch (first) {
    case undefined:
      return homePage();
    case 'library':
      return narrow('libraryPage', 'mobileLibraryPage', query.get('cat') ?? undefined);
    case 'playlists':
    case 'setlists':
      return page('playlistsPage');
    case 'history':
      return page('historyPage');
    case 'favorites':
      return page('favoritesPage');
    case 'search':
      return narrow('searchPage', 'mobileSearchPage', decode(pieces.slice(1).join('/')), query.get('any') === '1');
    case 'upload':
      // Members get the page that says adding songs is for administrators, under its own address.
      return page('uploadPage');
    case 'login':
      if (AppState.user && (query.get('verified') || query.get('verification'))) return verifiedWhileSignedIn(query);
      if (query.get('verified')) {
        return withToast(page('loginPage', query), byLang('Email verified — log in!', 'E-mail vérifié — connectez-vous !'));
      }
      return page('loginPage', query);
    case 'register':
      return page('registerPage');
    case 'onboarding':
      return page('onboardingPage');
    case 'settings':
      return page('settingsPage');
    case 'requests':
      return page('requestsPage');
    case 'admin':
      return page('adminPage', second ?? 'overview');
    case 'forgot':
      return page('forgotPage');
    case 'reset':
      return page('resetPage', query);
    case 'artists':
      return page('artistsPage');
    case 'artist':
      return second === undefined ? homePage() : page('artistPage', decode(second));
    case 'explore':
      return page('explorePage');
    case 'profile':
      return page('profilePage');
    case 'keys':
      return page('keysPage', second === undefined ? undefined : decode(second));
    case 'chords':
      return page('chordsPage', second);
    case 'quiz':
      return page('quizPage');
    case 'song':
      return second === undefined ? homePage() : songRoute(second, query);
    case 'set':
      if (second === undefined) return page('playlistsPage');
      return pieces[2] === 'stage' ? page('stagePage', decode(second), pieces[3]) : page('setPage', decode(second));
    case 'shared':
      return second === undefined ? homePage() : page('sharedSetPage', decode(second));
    default:
      return homePage();
  }
}

let runs = 0;

export async function route() {
  const run = ++runs;
  Pages.get('Player')?.teardown?.();
  Pages.get('stageTeardown')?.();
  closeMenus();
  const { pieces, query } = currentAddress();
  noteRoute(location.pathname + location.search);
  try {
    await dispatch(pieces, query);
    window.scrollTo(0, 0);
  } catch (err) {
    // A run that a newer one has overtaken keeps quiet: the newer page is what the user wants.
    if (run !== runs) return;
    handleRouteError(err);
  }
}

export function handleRouteError(err) {
  console.error(err);
  if (err?.status === 401) {
    AppState.user = null;
    toast('Your session has expired — please log in again.', true);
    navigate('/login');
    return;
  }
  if (isBanned(err)) {
    reloadSuspended();
    return;
  }
  const root = appRoot();
  if (root && err?.offline && workingOffline()) {
    // Offline, a page that was never opened on this device has nothing kept to show: the
    // frame stays, so every page that was kept is one click away.
    const container = pageFrame('');
    container.innerHTML = `<div class="route-error offline-notice" role="alert">
      <h2>${escapeHtml(byLang('This page is not available offline', 'Cette page n’est pas disponible hors ligne'))}</h2>
      <p>${escapeHtml(byLang('It has not been opened on this device before. Connect to the network to open it; the pages and songs you opened before still work.', 'Elle n’a pas encore été ouverte sur cet appareil. Connectez-vous au réseau pour l’ouvrir ; les pages et chansons déjà ouvertes fonctionnent toujours.'))}</p>
      <a class="btn-outline" href="/">${escapeHtml(byLang('Back to home', 'Retour à l’accueil'))}</a></div>`;
  } else if (root) {
    drawRouteError(root, err);
  }
  window.scrollTo(0, 0);
}

// A page that could not be drawn is reported inside the frame, so the sidebar and the way
// back stay where they always are. A song that is gone (deleted, or a stale link) says so.
function drawRouteError(root, err) {
  const gone = err?.status === 404 && currentAddress().pieces[0] === 'song';
  const heading = gone ? byLang('Song not found', 'Chanson introuvable') : byLang('This page could not be shown', 'Impossible d’afficher cette page');
  const text = gone
    ? byLang('This song is no longer in the catalog — it may have been deleted.', 'Cette chanson n’est plus au catalogue — elle a peut-être été supprimée.')
    : err?.message ?? String(err);
  const markup = `<div class="route-error card" role="alert">
    <h1>⚠ ${escapeHtml(heading)}</h1><p>${escapeHtml(text)}</p>
    <div class="route-error-actions"><button type="button" class="btn-outline" data-back>${icon('arrow-left', 16)}<span>${escapeHtml(byLang('Back', 'Retour'))}</span></button>
      <a class="btn" href="/library">${icon('music', 16)}<span>${escapeHtml(byLang('Browse the library', 'Parcourir la bibliothèque'))}</span></a></div>
  </div>`;
  let content = null;
  try {
    content = pageFrame('library');
  } catch {
    // Without a frame the message still shows on its own.
  }
  const target = content ?? root;
  target.innerHTML = markup;
  target.querySelector('[data-back]')?.addEventListener('click', () => {
    if (history.length > 1) history.back();
    else navigate('/');
  });
}

// Whole-window pages shown when start-up cannot go on. In the desktop window the reason comes
// from the host, which tried to start the service; in a browser, the way to start it.
export async function serverDownPage() {
  const root = appRoot();
  const { text, detail } = serviceProblemText(await hostServiceStatus());
  root.innerHTML = `<div class="full-notice server-down" data-selvaro-drag-region>
    <div class="full-notice-mark" aria-hidden="true">⚠️</div>
    <h1>${escapeHtml(byLang('Server is not running', 'Le serveur ne tourne pas'))}</h1>
    <p>${escapeHtml(text)}</p>
    ${detail ? `<pre class="server-down-detail" data-allow-context>${escapeHtml(detail)}</pre>` : ''}
    <button type="button" class="btn" data-reload>${escapeHtml(byLang('Reload', 'Recharger'))}</button>
  </div>`;
  root.querySelector('[data-reload]').addEventListener('click', () => location.reload());
}

export function suspendedPage() {
  appRoot().innerHTML = `<div class="full-notice">
    <div class="full-notice-mark" aria-hidden="true">${icon('lock', 44)}</div>
    <h1>Account suspended</h1>
    <p>Your account has been suspended. If you believe this is a mistake, please contact support.</p>
  </div>`;
}
