// Start-up, in order: language, navigation, the desktop title bar, the session, the first
// page, then the timers that want a drawn page first. This is where the frame meets the
// pieces it does not know of: the home page and the desktop host.
import { desktopTitleBar } from './desktop/host.js';
import { hostServiceStatus, serviceProblemText } from './desktop/service-status.js';
import * as songForms from './catalog/song-forms.js';
import * as home from './catalog/home-page.js';
import { PAGE_FAMILIES, familyLoaders } from './families.js';
import { initLang, byLang } from './frame/lang.js';
import { interceptLinks, navigate } from './frame/navigation.js';
import { installRouter, route } from './frame/router.js';
import { Registry } from './frame/registry.js';
import { startSession, watchOtherWindows } from './frame/session.js';
import * as songCatalog from './frame/songs.js';
import { escapeHtml, installCoverFallback } from './frame/ui.js';
import { icon } from './frame/icons.js';
import { installSearchShortcut } from './frame/page-frame.js';

// The first page's modules travel in the entry chunk; every other page comes with its family.
Registry.useFamilies(PAGE_FAMILIES, familyLoaders());
for (const mod of [songCatalog, songForms, home]) Registry.add(mod);

// The other page families come down once the first page has had the network to itself: at
// the member's first move, key or touch, or after a few quiet seconds. A page asked for before
// then is fetched on demand as always.
const PREFETCH_QUIET_MS = 4000;

function prefetchLater(target = window) {
  const signs = ['pointermove', 'pointerdown', 'keydown', 'touchstart', 'wheel'];
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    clearTimeout(timer);
    for (const sign of signs) target.removeEventListener(sign, start, true);
    Registry.prefetch();
  };
  const timer = setTimeout(start, PREFETCH_QUIET_MS);
  for (const sign of signs) target.addEventListener(sign, start, { capture: true, passive: true });
}

function scheduleAfterFirstRoute() {
  // Read by the start-up benchmark in both engines, and by anyone looking at a slow start.
  performance.mark?.('selvaro-first-page');
  for (const name of ['scheduleReminders', 'scheduleUpdateCheck']) {
    Registry.load(name)
      .then((fn) => fn?.())
      .catch((err) => console.error(`${name}:`, err));
  }
  prefetchLater();
}

export async function boot() {
  initLang();
  installCoverFallback();

  // The browser suites and the benchmarks move around and redraw from outside the page, and
  // the capture suite starts a batch of pending video songs: these three stay reachable.
  globalThis.navigate = navigate;
  globalThis.__route = route;
  // Batch chord extraction for pending video songs, loaded on first use (administrators only).
  globalThis.processPendingSongs = (options) => import('./intake/batch.js').then((m) => m.processPendingSongs(options));
  installRouter();
  watchOtherWindows(route);
  interceptLinks();
  installSearchShortcut();

  desktopTitleBar();

  const outcome = await startSession({ route, afterFirstRoute: scheduleAfterFirstRoute });
  if (outcome === 'offline') await serverDownPage();
  else if (outcome === 'banned') suspendedPage();
  return outcome;
}

function appRoot() {
  return document.getElementById('app');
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
