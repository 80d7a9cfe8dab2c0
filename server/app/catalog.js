// The catalogue list, built once per change and kept ready in memory with its
// compressed forms, so the interface's minute-by-minute refresh costs a 304 and a
// full fetch costs no JSON work.
import zlib from 'node:zlib';
import { LIST_COLUMNS, toListRecord } from '../songs/record.js';

//
// Play counts are not catalogue changes: counting one must not cost every member a full
// download. They join the list whenever the catalogue changes, and on their own at
// most once per PLAYS_FOLD_MS.
export const PLAYS_FOLD_MS = 10 * 60 * 1000;

export function createCatalog(db, { now = Date.now } = {}) {
  const readVersion = db.prepare("SELECT value FROM state WHERE key = 'catalog_version'").pluck();
  const writeVersion = db.prepare("UPDATE state SET value = CAST(value AS INTEGER) + 1 WHERE key = 'catalog_version'");
  const all = db.prepare(`SELECT ${LIST_COLUMNS} FROM songs ORDER BY created_at DESC, id`);
  let version = Number(readVersion.get());
  let cache = null;
  let playsSince = null; // when the first play not yet in the list was counted

  return {
    // Call inside the transaction that changes songs, so the version moves with them.
    bump() {
      writeVersion.run();
      version += 1;
    },
    // A play was counted; the list picks it up later (see PLAYS_FOLD_MS).
    played() {
      playsSince ??= now();
    },
    // { etag, json, br, gzip } for the current version; compression on first demand.
    current() {
      const t = now();
      const fold = playsSince !== null && t - playsSince >= PLAYS_FOLD_MS;
      if (!cache || cache.version !== version || fold) {
        const json = Buffer.from(JSON.stringify(all.all().map(toListRecord)));
        // A list rebuilt for plays alone gets its own tag: the time makes it unique
        // across restarts, where the catalogue version alone would repeat.
        const etag = cache?.version === version ? `"catalog-${version}-${t.toString(36)}"` : `"catalog-${version}"`;
        cache = { version, etag, json, br: null, gzip: null };
        playsSince = null;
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
