// The browser version's service worker (/sw.js): keeps the interface's files for offline use,
// answers in-app navigations with the start page, and keeps recent song data for a week.
// Built on Workbox and bundled with it at build time; the precache list is put in its place
// by the build. The desktop host never registers it.
import { clientsClaim, setCacheNameDetails } from 'workbox-core';
import { ExpirationPlugin } from 'workbox-expiration';
import { cleanupOutdatedCaches, createHandlerBoundToURL, precacheAndRoute } from 'workbox-precaching';
import { NavigationRoute, registerRoute } from 'workbox-routing';
import { CacheFirst, NetworkFirst, StaleWhileRevalidate } from 'workbox-strategies';

// Set by the build: a web font service's style sheet address and its font file address,
// empty when the interface uses only its own type (the default).
const FONT_CSS = __FONT_CSS__;
const FONT_FILES = __FONT_FILES__;

setCacheNameDetails({ prefix: 'selvaro-v7-appsplit' });

self.skipWaiting();
clientsClaim();

precacheAndRoute(self.__WB_MANIFEST);
cleanupOutdatedCaches();

registerRoute(
  new NavigationRoute(createHandlerBoundToURL('/index.html'), {
    denylist: [/^\/api\//, /^\/audio\//, /^\/app(\/|$)/],
  }),
);

if (FONT_CSS) {
  registerRoute(({ url }) => url.href.startsWith(FONT_CSS), new StaleWhileRevalidate({ cacheName: 'google-fonts-css' }));
}
if (FONT_FILES) {
  registerRoute(
    ({ url }) => url.href.startsWith(FONT_FILES),
    new CacheFirst({
      cacheName: 'google-fonts-files',
      plugins: [new ExpirationPlugin({ maxEntries: 12, maxAgeSeconds: 31_536_000, purgeOnQuotaError: true })],
    }),
  );
}

registerRoute(
  ({ url }) => url.href.includes('/api/songs'),
  new NetworkFirst({
    cacheName: 'api-songs',
    networkTimeoutSeconds: 12,
    plugins: [new ExpirationPlugin({ maxEntries: 300, maxAgeSeconds: 604_800, purgeOnQuotaError: true })],
  }),
  'GET',
);
