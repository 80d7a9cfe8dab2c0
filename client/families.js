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
const familyModules = import.meta.glob([
  './catalog/*.js',
  './player/*.js',
  './intake/*.js',
  './accounts/*.js',
  './admin/*.js',
  './learn/*.js',
  './sets/*.js',
  './desktop/*.js',
  '!./**/*.test.js',
  '!./**/*-fixtures.js',
  '!./catalog/home-page.js',
  '!./catalog/song-forms.js',
  '!./catalog/derive.js',
  '!./catalog/batches.js',
  '!./desktop/host.js',
  '!./desktop/remote-base.js',
]);

// Folder → loaders of its modules.
export function familyLoaders(modules = familyModules) {
  const families = new Map();
  for (const [path, load] of Object.entries(modules)) {
    const family = path.split('/')[1];
    if (!families.has(family)) families.set(family, []);
    families.get(family).push(load);
  }
  return families;
}
