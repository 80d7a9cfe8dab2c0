// The two type families are part of the interface's own files: at build time each weight of
// DM Sans and Barlow Condensed (both under the SIL Open Font License, from their npm
// packages) is cut down to Basic Latin, Latin-1 and whatever other characters the interface's
// sources use (the French texts above all), and written beside the style sheet that names
// them. Subsetting takes seconds, so results are kept in node_modules/.cache by content.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export const FONT_FILES = [
  ['dm-sans', 'DM Sans', [400, 500, 600, 700]],
  ['barlow-condensed', 'Barlow Condensed', [600, 700, 800, 900]],
].flatMap(([pkg, family, weights]) =>
  weights.map((weight) => ({
    family,
    weight,
    source: `node_modules/@fontsource/${pkg}/files/${pkg}-latin-${weight}-normal.woff2`,
    name: `${pkg}-${weight}.woff2`,
  })),
);

// Drawn on the first page before anything scrolls: body text and the two heading weights.
export const PRELOADED = ['dm-sans-400.woff2', 'dm-sans-600.woff2', 'barlow-condensed-700.woff2', 'barlow-condensed-800.woff2'];

// Every character the fonts must draw, in code point order: Basic Latin, Latin-1, and each
// non-ASCII letter or mark found in the interface's sources.
export function fontCharacters(sources) {
  const set = new Set();
  for (let c = 0x20; c < 0x7f; c++) set.add(c);
  for (let c = 0xa0; c <= 0xff; c++) set.add(c);
  for (const text of sources) {
    for (const ch of text) {
      const c = ch.codePointAt(0);
      // Emoji and pictographs are drawn by the system's fonts, never by these families.
      if (c > 0x7e && c < 0x2500) set.add(c);
    }
  }
  return String.fromCodePoint(...[...set].sort((a, b) => a - b));
}

function sourceTexts(root) {
  const texts = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        if (!['dist', 'public', 'engine', 'fonts', 'testing'].includes(entry.name)) walk(full);
      } else if (/\.(js|html)$/.test(entry.name) && !entry.name.endsWith('.test.js')) {
        texts.push(fs.readFileSync(full, 'utf8'));
      }
    }
  };
  walk(root);
  return texts;
}

export async function buildFonts({ root = process.cwd(), outDir = path.join(root, 'client/visual/fonts'), log = () => {} } = {}) {
  const characters = fontCharacters(sourceTexts(path.join(root, 'client')));
  const cacheDir = path.join(root, 'node_modules/.cache/selvaro-fonts');
  fs.mkdirSync(cacheDir, { recursive: true });
  fs.mkdirSync(outDir, { recursive: true });
  let subsetFont = null;
  for (const file of FONT_FILES) {
    const source = fs.readFileSync(path.join(root, file.source));
    const key = createHash('sha256').update(source).update(characters).digest('hex').slice(0, 20);
    const cached = path.join(cacheDir, `${key}.woff2`);
    if (!fs.existsSync(cached)) {
      subsetFont ??= (await import('subset-font')).default;
      const out = await subsetFont(source, characters, { targetFormat: 'woff2' });
      fs.writeFileSync(cached + '.part', out);
      fs.renameSync(cached + '.part', cached);
      log(`fonts: ${file.name} ${source.length} -> ${out.length} bytes`);
    }
    const target = path.join(outDir, file.name);
    const bytes = fs.readFileSync(cached);
    if (!fs.existsSync(target) || !bytes.equals(fs.readFileSync(target))) fs.writeFileSync(target, bytes);
  }
  return characters;
}

// Vite plugin: subsets before the build reads the style sheet, and preloads the first page's
// weights from the start page.
export function selvaroFonts() {
  let base = '/';
  return {
    name: 'selvaro-fonts',
    configResolved(config) {
      base = config.base;
    },
    async buildStart() {
      await buildFonts({ log: (m) => this.info?.(m) });
    },
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        if (!ctx.bundle) return [];
        const assets = Object.values(ctx.bundle).filter((a) => a.type === 'asset');
        return PRELOADED.flatMap((name) => {
          const stem = name.replace(/\.woff2$/, '');
          const asset = assets.find((a) => a.fileName.startsWith(`assets/${stem}-`) && a.fileName.endsWith('.woff2'));
          if (!asset) return [];
          return [{
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: '', href: base + asset.fileName },
            injectTo: 'head',
          }];
        });
      },
    },
  };
}
