import { defineConfig } from 'vite';

// The interface lives in client/; its build output (client/dist) is embedded into the
// desktop shell and served by the song service.
export default defineConfig({
  root: 'client',
  publicDir: 'public',
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2022',
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    root: '.',
    include: ['client/**/*.test.js'],
    environment: 'happy-dom',
    passWithNoTests: true,
    // Page tests draw whole pages in happy-dom; on a busy two-core machine a few take seconds.
    testTimeout: 20_000,
  },
});
