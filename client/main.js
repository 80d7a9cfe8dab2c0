// The application script. The service-base redirection must be the very first thing that
// runs, before any request: imports are evaluated in order, so it is imported first.
import './desktop/remote-base.js';
import { installLockdown } from './desktop/host.js';
import { loadWebFonts } from './visual/fonts.js';
import { boot } from './boot.js';
import { Registry } from './frame/registry.js';

// Every module of the entry chunk has been evaluated by now.
performance.mark?.('selvaro-script');
installLockdown();
loadWebFonts();
boot().catch((err) => console.error('Route error:', err));

// Offline caching (or its removal inside the desktop host) comes last, once navigation is
// installed; it is found like the pages are, as `setupOffline` in the desktop folder.
Registry.load('setupOffline')
  .then((setupOffline) => setupOffline?.())
  .catch((err) => console.warn('sw setup', err));

console.log('%cSelvaro Studio Grid v8', 'color:#22dc78;font-weight:bold');
