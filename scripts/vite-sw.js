// Builds /sw.js after the interface: the precache list of the files just written, with a
// content hash as the revision of each file whose name carries none, bundled with Workbox.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

// The start page, the manifest and the icons, named as the start page and the manifest use
// them; the manifest's icons come up twice, and each address is cached once.
export const PRECACHED_FILES = [
  'index.html',
  'manifest.webmanifest',
  'favicon.svg',
  'apple-touch-icon.png',
  'pwa-192.png',
  'pwa-512.png',
  'pwa-512-maskable.png',
  'pwa-192.png',
  'pwa-512.png',
  'pwa-512-maskable.png',
];

// Files under assets/ carry a content hash in their name and need no revision. Every one is
// kept: the pages' chunks, their style sheets, the fonts, the engine and the registration
// module, so that any page opens offline. The illustrations of the media folder come too.
const EXTRA = /^media-v\d+\/[^/]+\.webp$/;

export function precacheEntries(files) {
  const seen = new Set();
  const entries = [];
  for (const { url, bytes } of files) {
    const clean = url.replace(/^\/+/, '');
    if (seen.has(clean)) continue;
    seen.add(clean);
    const hashed = clean.startsWith('assets/');
    entries.push({ url: clean, revision: hashed ? null : createHash('md5').update(bytes).digest('hex') });
  }
  return entries;
}

function listFiles(dir, rel = '') {
  const out = [];
  for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const name = rel ? `${rel}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...listFiles(dir, name));
    else out.push(name);
  }
  return out;
}

export function precacheList(outDir) {
  const all = listFiles(outDir).filter((f) => !/\.(br|gz|map)$/.test(f) && f !== 'sw.js');
  const wanted = [
    ...PRECACHED_FILES.filter((f) => all.includes(f)),
    ...all.filter((f) => f.startsWith('assets/')).sort(),
    ...all.filter((f) => EXTRA.test(f)).sort(),
  ];
  return precacheEntries(wanted.map((url) => ({ url, bytes: fs.readFileSync(path.join(outDir, url)) })));
}

// The font routes follow the font service setting: its style sheet address, and the address
// its style sheets load font files from (Google's service keeps them on a second host).
function fontAddresses(service) {
  if (!service) return { css: '', files: '' };
  const base = service.replace(/\/+$/, '');
  const files = process.env.VITE_FONT_FILES ?? (base === 'https://fonts.googleapis.com' ? 'https://fonts.gstatic.com' : base);
  return { css: base, files: files.replace(/\/+$/, '') };
}

export function serviceWorker({ source = 'client/sw.js' } = {}) {
  let outDir = null;
  let root = null;
  let env = {};
  return {
    name: 'selvaro-service-worker',
    apply: 'build',
    configResolved(config) {
      root = path.resolve(config.root, '..');
      outDir = path.resolve(config.root, config.build.outDir);
      env = config.env ?? {};
    },
    closeBundle: {
      order: 'post',
      sequential: true,
      async handler() {
        const { build } = await import('esbuild');
        const fonts = fontAddresses(env.VITE_FONT_SERVICE ?? process.env.VITE_FONT_SERVICE ?? '');
        await build({
          entryPoints: [path.resolve(root, source)],
          outfile: path.join(outDir, 'sw.js'),
          bundle: true,
          format: 'iife',
          minify: true,
          target: 'es2020',
          logLevel: 'warning',
          define: {
            'process.env.NODE_ENV': '"production"',
            'self.__WB_MANIFEST': JSON.stringify(precacheList(outDir)),
            __FONT_CSS__: JSON.stringify(fonts.css),
            __FONT_FILES__: JSON.stringify(fonts.files),
          },
        });
      },
    },
  };
}
