import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';
import { selvaroFonts } from './scripts/vite-fonts.js';
import { precompress } from './scripts/vite-precompress.js';
import { serviceWorker } from './scripts/vite-sw.js';

// Folders whose modules form one chunk each (a page family), and folders of shared code that
// travel with the one family that uses them. The chord diagrams (theory) serve both the
// player and the learning pages, so they are a chunk of their own.
const FAMILIES = new Set(['catalog', 'player', 'intake', 'accounts', 'admin', 'learn', 'desktop', 'theory', 'sets']);
const RIDES_WITH = { visual: 'player', charts: 'theory' };

// Modules reached by static imports from the application script stay in the entry chunk;
// every other module of a family folder goes to that family's chunk.
function pageFamilies() {
  let entryGraph = null;
  const staticGraph = (getModuleInfo) => {
    const seen = new Set();
    const walk = (id) => {
      if (seen.has(id)) return;
      seen.add(id);
      for (const dep of getModuleInfo(id)?.importedIds ?? []) walk(dep);
    };
    for (const id of getModuleInfo.__entries) walk(id);
    return seen;
  };
  return (id, { getModuleIds, getModuleInfo }) => {
    if (!entryGraph) {
      getModuleInfo.__entries = [...getModuleIds()].filter((m) => getModuleInfo(m)?.isEntry);
      entryGraph = staticGraph(getModuleInfo);
    }
    // Named, so that the families' own imports of it do not pull it into their chunks.
    if (entryGraph.has(id)) return 'index';
    // The recording decoder and the analyser serve the add-song page and the player's chord
    // capture, and the add-song page's batch already needs the player's chunk: they go with the
    // player, so the two chunks never import each other.
    if (/\/client\/intake\/decode\.js$/.test(id)) return 'player';
    if (/\/engine\/js\/[^/]+\.js$/.test(id.split('?')[0])) return 'player';
    const folder = /\/client\/([a-z]+)\/[^/]+$/.exec(id.split('?')[0])?.[1];
    if (FAMILIES.has(folder)) return folder;
    return RIDES_WITH[folder];
  };
}

// The interface lives in client/; its build output (client/dist) is embedded into the
// desktop shell and served by the song service.
// The version the interface names is the build's own (the shell and the package carry the same).
const { version } = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'));

export default defineConfig({
  root: 'client',
  define: { __SELVARO_VERSION__: JSON.stringify(version) },
  publicDir: 'public',
  base: '/',
  // Order matters: the worker lists the files written before it, and every file, the worker
  // too, is then precompressed.
  plugins: [selvaroFonts(), serviceWorker(), precompress()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2022',
    rollupOptions: {
      output: { manualChunks: pageFamilies() },
    },
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    root: '.',
    include: ['client/**/*.test.js', 'engine/**/*.test.js', 'scripts/**/*.test.js'],
    environment: 'happy-dom',
    passWithNoTests: true,
    // Page tests draw whole pages in happy-dom; on a busy two-core machine a few take seconds.
    testTimeout: 20_000,
  },
});
