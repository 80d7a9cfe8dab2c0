// Brotli (quality 11) and gzip (level 9) copies of the built interface's text files, written
// once at build time so the song service never compresses them per request. The desktop
// shell skips these copies: it packs every file with Brotli itself.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const COMPRESSIBLE = /\.(js|mjs|css|html|svg|json|webmanifest|wasm|txt|xml)$/;
const MIN_BYTES = 1024;

export function precompressFolder(dir) {
  const written = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) {
        walk(full);
        continue;
      }
      if (!COMPRESSIBLE.test(entry.name)) continue;
      const raw = fs.readFileSync(full);
      if (raw.length < MIN_BYTES) continue;
      const text = !entry.name.endsWith('.wasm');
      const br = zlib.brotliCompressSync(raw, {
        params: {
          [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
          [zlib.constants.BROTLI_PARAM_MODE]: text ? zlib.constants.BROTLI_MODE_TEXT : zlib.constants.BROTLI_MODE_GENERIC,
          [zlib.constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
        },
      });
      const gz = zlib.gzipSync(raw, { level: 9 });
      // A copy that saves nothing would only cost a read: the service then sends the file.
      if (br.length < raw.length) fs.writeFileSync(full + '.br', br);
      if (gz.length < raw.length) fs.writeFileSync(full + '.gz', gz);
      written.push({ file: path.relative(dir, full), raw: raw.length, br: br.length, gz: gz.length });
    }
  };
  walk(dir);
  return written;
}

// Vite plugin: runs after every other plugin has written its files (the service worker too).
export function precompress() {
  let outDir = null;
  return {
    name: 'selvaro-precompress',
    apply: 'build',
    configResolved(config) {
      outDir = path.resolve(config.root, config.build.outDir);
    },
    closeBundle: {
      order: 'post',
      sequential: true,
      handler() {
        precompressFolder(outDir);
      },
    },
  };
}
