// The router: the current path picks a page, which awaits its data and draws into the app
// root; a page that cannot be drawn is reported in its place. Only start-up imports it;
// everything else moves around through navigation.js.
import { AppState, apiRequest, isBanned, withFavorites } from './api.js';
import { workingOffline } from './environment.js';
import { byLang } from './lang.js';
import { closeMenus, escapeHtml, isMobile, toast } from './ui.js';
import { pageFrame } from './page-frame.js';
import { icon } from './icons.js';
import { reloadSuspended } from './session.js';
import { currentAddress, navigate, onRedraw } from './navigation.js';
import { Registry } from './registry.js';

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

// Calls the named page, or draws the home page when that page has not landed yet.
async function page(name, ...args) {
  const fn = await Registry.load(name);
  return typeof fn === 'function' ? fn(...args) : homePage();
}

function homePage() {
  const fn = Registry.get(isMobile() ? 'mobileHomePage' : 'homePage') ?? Registry.get('homePage');
  if (typeof fn === 'function') return fn();
  // No home page registered: the frame around an empty content area.
  pageFrame('home');
}

async function narrow(wide, mobile, ...args) {
  const name = isMobile() && typeof (await Registry.load(mobile)) === 'function' ? mobile : wide;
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
  const Player = await Registry.load('Player');
  if (!Player?.render) return homePage();
  const loadPlaylists = Registry.get('loadPlaylists');
  const loadSongs = Registry.get('loadSongs');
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

// Makes the router the one that draws: on every in-app navigation, on the browser's back and
// forward, and whenever a page asks to be drawn again.
export function installRouter(target = window) {
  onRedraw(route);
  target.addEventListener('popstate', () => route().catch((err) => console.error('Route error:', err)));
}

export async function route() {
  const run = ++runs;
  Registry.get('Player')?.teardown?.();
  Registry.get('stageTeardown')?.();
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
