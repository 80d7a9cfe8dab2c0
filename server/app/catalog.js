// The catalogue list, built once per change and kept ready in memory with its
// compressed forms, so the interface's minute-by-minute refresh costs a 304 and a
// full fetch costs no JSON work.
import zlib from 'node:zlib';
import { LIST_COLUMNS, toListRecord } from '../songs/record.js';

export function createCatalog(db) {
  const readVersion = db.prepare("SELECT value FROM state WHERE key = 'catalog_version'").pluck();
  const writeVersion = db.prepare("UPDATE state SET value = CAST(value AS INTEGER) + 1 WHERE key = 'catalog_version'");
  const all = db.prepare(`SELECT ${LIST_COLUMNS} FROM songs ORDER BY created_at DESC, id`);
  let version = Number(readVersion.get());
  let cache = null;

  return {
    // Call inside the transaction that changes songs, so the version moves with them.
    bump() {
      writeVersion.run();
      version += 1;
    },
    etag() {
      return `"catalog-${version}"`;
    },
    // { etag, json, br, gzip } for the current version; compression on first demand.
    current() {
      if (!cache || cache.version !== version) {
        const json = Buffer.from(JSON.stringify(all.all().map(toListRecord)));
        cache = { version, etag: `"catalog-${version}"`, json, br: null, gzip: null };
      }
      return cache;
    },
    encoded(entry, encoding) {
      if (encoding === 'br') {
        entry.br ??= zlib.brotliCompressSync(entry.json, {
          params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 5, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: entry.json.length },
        });
        return entry.br;
      }
      entry.gzip ??= zlib.gzipSync(entry.json, { level: 6 });
      return entry.gzip;
    },
  };
}
