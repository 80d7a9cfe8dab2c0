// The catalogue list, built once per change and kept ready in memory with its compressed
// forms, so the interface's minute-by-minute refresh costs a 304 and a full fetch costs no
// JSON work. The version behind the ETag lives in the database; every instance hears
// when it moves (db.subscribe), so all of them answer with the same tag.
import zlib from 'node:zlib';
import { catalogVersion } from '../data/state.js';
import { fillChanges, listRows } from '../data/songs.js';
import { toListRecord } from '../songs/record.js';

// Play counts are not catalogue changes: counting one must not cost every member a full
// download. They join the list whenever the catalogue changes, and on their own at
// most once per PLAYS_FOLD_MS.
export const PLAYS_FOLD_MS = 10 * 60 * 1000;

export function createCatalog(db, { now = Date.now } = {}) {
  let version = null; // the newest version heard of; read from the database at first use
  let cache = null;
  let building = null;
  let playsSince = null; // when the first play not yet in the list was counted

  db.subscribe('catalog', (text) => {
    const heard = Number(text);
    if (Number.isFinite(heard) && (version === null || heard > version)) version = heard;
  });
  // A lost connection may have missed notices: the version is read again.
  db.subscribe('reconnect', () => {
    version = null;
  });

  async function build(v, folding) {
    const t = now();
    playsSince = null;
    const json = Buffer.from(JSON.stringify((await listRows(db)).map(toListRecord)));
    // A list rebuilt for plays alone gets its own tag: the time makes it unique across
    // restarts, where the catalogue version alone would repeat.
    const etag = folding && cache?.version === v ? `"catalog-${v}-${t.toString(36)}"` : `"catalog-${v}"`;
    cache = { version: v, etag, json, br: null, gzip: null };
    return cache;
  }

  return {
    // A play was counted; the list picks it up later (see PLAYS_FOLD_MS).
    played() {
      playsSince ??= now();
    },
    // { etag, json, br, gzip } for the current version; compression on first demand.
    async current() {
      if (version === null) version = await catalogVersion(db);
      const v = version;
      const fold = playsSince !== null && now() - playsSince >= PLAYS_FOLD_MS;
      if (cache && cache.version === v && !fold) return cache;
      // One rebuild at a time; callers arriving meanwhile share it. The version is taken
      // before the rows are read, so a change committed in between is picked up next time.
      if (!building) {
        building = build(v, fold).finally(() => {
          building = null;
        });
      }
      return building;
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

export async function cataloguePlugin(app) {
  // Songs stored before the list carried their chord changes get them before the first list.
  await fillChanges(app.db);
  app.decorate('catalog', createCatalog(app.db));
}
