// The automatic import: while it is on, the service searches the video platform with the
// next query of its rotation, keeps what the gospel filter passes and is not yet in the
// catalogue, and imports a few of those. It runs when due at start-up and every 12 hours
// after the last run; the state (on/off, last run, next query) survives restarts, and
// only one run goes at a time.
import { gospelOnly } from '../providers/gospel-filter.js';
import { importVideo, searchVideos, youtubeAccess } from '../providers/youtube.js';

export const AUTO_INTERVAL_MS = 12 * 3600 * 1000;
export const AUTO_IMPORT_LIMIT = 5;
const STATE_KEY = 'youtube_auto';
const MAX_TIMER_MS = 2 ** 31 - 1;

// One query per run, in turn, across the languages the catalogue serves.
export const AUTO_QUERIES = [
  'gospel worship songs',
  'louange adoration',
  'african gospel praise',
  'alabanza y adoracion',
  'louvor e adoração',
  'nyimbo za injili',
  'hymns choir',
  'ijosin yoruba gospel',
  '찬양 예배',
  'contemporary worship live',
  'lobpreis anbetung',
  'igbo gospel praise',
];

export const ALREADY_RUNNING = 'An import is already running — wait for it to finish.';

export function createAutoImport(ctx, {
  now = () => Date.now(),
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (t) => clearTimeout(t),
} = {}) {
  const { db } = ctx;
  const read = db.prepare('SELECT value FROM state WHERE key = ?').pluck();
  const write = db.prepare('INSERT INTO state (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value');
  const inCatalog = db.prepare('SELECT 1 FROM songs WHERE youtube_id = ? LIMIT 1').pluck();

  let timer = null;
  let running = null;
  let stopped = false;

  function load() {
    try {
      const s = JSON.parse(read.get(STATE_KEY) ?? '{}');
      return {
        enabled: s.enabled === true,
        lastRun: Number.isFinite(s.lastRun) ? s.lastRun : null,
        lastQuery: typeof s.lastQuery === 'string' ? s.lastQuery : '',
        lastAdded: Number.isInteger(s.lastAdded) ? s.lastAdded : 0,
        next: Number.isInteger(s.next) && s.next >= 0 ? s.next : 0,
        lastOk: s.lastOk !== false,
      };
    } catch {
      return { enabled: false, lastRun: null, lastQuery: '', lastAdded: 0, next: 0, lastOk: true };
    }
  }
  const save = (s) => write.run(STATE_KEY, JSON.stringify(s));

  function schedule({ retryFailed = false } = {}) {
    if (timer) clearTimer(timer);
    timer = null;
    const s = load();
    if (stopped || !s.enabled) return;
    const due = s.lastRun === null || (retryFailed && !s.lastOk);
    const wait = due ? 0 : Math.max(0, s.lastRun + AUTO_INTERVAL_MS - now());
    timer = setTimer(() => {
      timer = null;
      // A run started by hand takes this turn; the schedule picks up after it.
      const done = running ?? run().catch(() => {});
      Promise.resolve(done).finally(() => schedule());
    }, Math.min(wait, MAX_TIMER_MS));
    timer?.unref?.();
  }

  async function perform() {
    const s = load();
    const query = AUTO_QUERIES[s.next % AUTO_QUERIES.length];
    const access = await youtubeAccess(ctx);
    const added = [];
    let reason = access ? '' : 'Add a YouTube API key first.';
    if (access) {
      try {
        const found = gospelOnly(await searchVideos(access, query, { permissive: true }));
        for (const video of found) {
          if (added.length >= AUTO_IMPORT_LIMIT || stopped) break;
          if (inCatalog.get(video.videoId)) continue;
          try {
            const { row, created } = await importVideo(ctx, access, video.videoId);
            if (created) added.push({ videoId: video.videoId, id: row.id, title: row.title });
          } catch (err) {
            // A spent quota or an unreachable platform ends the run; a single missing
            // video does not.
            if (err?.statusCode !== 404) {
              reason = err?.message ?? String(err);
              break;
            }
          }
        }
      } catch (err) {
        reason = err?.message ?? String(err);
      }
    }
    const ok = !reason || added.length > 0;
    if (!stopped) {
      save({
        ...load(),
        lastRun: now(),
        lastQuery: query,
        lastAdded: added.length,
        lastOk: ok,
        // A failed search keeps its query for the next run.
        next: ok ? s.next + 1 : s.next,
      });
    }
    return ok ? { ok: true, query, added } : { ok: false, query, added, reason };
  }

  function run() {
    if (running) return null;
    running = perform().finally(() => {
      running = null;
    });
    return running;
  }

  return {
    state() {
      const s = load();
      return {
        enabled: s.enabled,
        running: Boolean(running),
        lastRun: s.lastRun === null ? null : new Date(s.lastRun).toISOString(),
        lastQuery: s.lastQuery,
        lastAdded: s.lastAdded,
        nextQuery: AUTO_QUERIES[s.next % AUTO_QUERIES.length],
        nextRun: s.enabled ? new Date(s.lastRun === null ? now() : Math.max(now(), s.lastRun + AUTO_INTERVAL_MS)).toISOString() : null,
      };
    },
    setEnabled(enabled) {
      save({ ...load(), enabled: Boolean(enabled) });
      schedule();
    },
    // The run's answer, or null when one is already going.
    runNow: run,
    start: schedule,
    // Called when a key is saved: a run that failed (for want of a key) is tried again now.
    reschedule: () => schedule({ retryFailed: true }),
    async stop() {
      stopped = true;
      if (timer) clearTimer(timer);
      timer = null;
      await running?.catch(() => {});
    },
  };
}
