// Start-up, in order: language, navigation, the desktop title bar, the session, the first
// page, then the timers that want a drawn page first.
import { desktopTitleBar } from '../desktop/host.js';
import { initLang } from './lang.js';
import { Pages, interceptLinks, navigate, route, serverDownPage, suspendedPage } from './router.js';
import { startSession, watchOtherWindows } from './session.js';
import { installCoverFallback } from './ui.js';
import { installSearchShortcut } from './page-frame.js';

function routeLogged() {
  return route().catch((err) => console.error('Route error:', err));
}

function scheduleAfterFirstRoute() {
  for (const name of ['scheduleReminders', 'scheduleUpdateCheck']) {
    Pages.load(name)
      .then((fn) => fn?.())
      .catch((err) => console.error(`${name}:`, err));
  }
  // The other page families come down while the first page is being looked at.
  Pages.prefetch();
}

export async function boot() {
  initLang();
  installCoverFallback();

  globalThis.navigate = navigate;
  globalThis.__route = route;
  // Batch chord extraction for pending video songs, loaded on first use (administrators only).
  globalThis.processPendingSongs = (options) => import('../intake/batch.js').then((m) => m.processPendingSongs(options));
  window.addEventListener('popstate', routeLogged);
  watchOtherWindows(route);
  interceptLinks();
  installSearchShortcut();

  desktopTitleBar();

  const outcome = await startSession({ route, afterFirstRoute: scheduleAfterFirstRoute });
  if (outcome === 'offline') await serverDownPage();
  else if (outcome === 'banned') suspendedPage();
  return outcome;
}
