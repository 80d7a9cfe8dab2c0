// The automatic import: while it is on, the service searches the video platform with the
// next query of its rotation, keeps what the gospel filter passes and is not yet in the
// catalogue, and imports a few of those. It runs when due at start-up and every 12 hours
// after the last run; the state (on/off, last run, next query) survives restarts and is
// shared by every instance, and only one run goes at a time across all of them.
import { gospelOnly } from '../providers/gospel-filter.js';
import { importVideo, searchVideos, youtubeAccess } from '../providers/youtube.js';
import * as songs from '../data/songs.js';
import * as state from '../data/state.js';

export const AUTO_INTERVAL_MS = 12 * 3600 * 1000;
export const AUTO_IMPORT_LIMIT = 5;
const STATE_KEY = 'youtube_auto';
const MAX_TIMER_MS = 2 ** 31 - 1;
// When another instance holds the run, this one looks again after a while instead of at once.
const BUSY_RETRY_MS = 60 * 1000;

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

// `app` is the service: its db, config and youtubeKey.
export function createAutoImport(app, {
  now = () => Date.now(),
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (t) => clearTimeout(t),
} = {}) {
  const { db } = app;

  let timer = null;
  let running = null;
  let stopped = false;

  async function load() {
    try {
      const s = JSON.parse((await state.get(db, STATE_KEY)) ?? '{}');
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
  const save = (s) => state.set(db, STATE_KEY, JSON.stringify(s));

  const isDue = (s, retryFailed) => s.lastRun === null || (retryFailed && !s.lastOk) || now() >= s.lastRun + AUTO_INTERVAL_MS;

  async function schedule({ retryFailed = false, pause = 0 } = {}) {
    if (timer) clearTimer(timer);
    timer = null;
    const s = await load();
    if (timer) clearTimer(timer);
    timer = null;
    if (stopped || !s.enabled) return;
    const wait = Math.max(pause, isDue(s, retryFailed) ? 0 : s.lastRun + AUTO_INTERVAL_MS - now());
    timer = setTimer(() => {
      timer = null;
      // A run started by hand takes this turn; the schedule picks up after it. A turn
      // another instance took (or is taking) leaves this one to look again later.
      const done = running ?? run({ scheduled: true, retryFailed }).catch(() => {});
      Promise.resolve(done).then(
        (result) => schedule({ pause: result === null ? BUSY_RETRY_MS : 0 }),
        () => schedule(),
      ).catch(() => {});
    }, Math.min(wait, MAX_TIMER_MS));
    timer?.unref?.();
  }

  async function perform({ scheduled = false, retryFailed = false } = {}) {
    const s = await load();
    // Another instance may have made this turn's run while this one waited for it.
    if (scheduled && (!s.enabled || !isDue(s, retryFailed))) return null;
    const query = AUTO_QUERIES[s.next % AUTO_QUERIES.length];
    const access = await youtubeAccess(app);
    const added = [];
    let reason = access ? '' : 'Add a YouTube API key first.';
    if (access) {
      try {
        const found = gospelOnly(await searchVideos(access, query, { permissive: true }));
        for (const video of found) {
          if (added.length >= AUTO_IMPORT_LIMIT || stopped) break;
          if (await songs.isImported(db, video.videoId)) continue;
          try {
            const { row, created } = await importVideo(db, access, video.videoId);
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
      await save({
        ...(await load()),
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

  // One run at a time in this instance, and across instances under the database's lock:
  // an instance that finds the lock taken answers as if a run were going here.
  function run(options) {
    if (running) return null;
    running = db.tryLock('auto-import', () => perform(options)).then(({ ran, value }) => (ran ? value : null)).finally(() => {
      running = null;
    });
    return running;
  }

  return {
    async state() {
      const s = await load();
      return {
        enabled: s.enabled,
        // A run on another instance shows here too.
        running: Boolean(running) || (await db.isLocked('auto-import')),
        lastRun: s.lastRun === null ? null : new Date(s.lastRun).toISOString(),
        lastQuery: s.lastQuery,
        lastAdded: s.lastAdded,
        nextQuery: AUTO_QUERIES[s.next % AUTO_QUERIES.length],
        nextRun: s.enabled ? new Date(s.lastRun === null ? now() : Math.max(now(), s.lastRun + AUTO_INTERVAL_MS)).toISOString() : null,
      };
    },
    async setEnabled(enabled) {
      await save({ ...(await load()), enabled: Boolean(enabled) });
      await schedule();
    },
    // A promise of the run's answer, or null when one is already going here; the promise
    // gives null when one is going on another instance.
    runNow: () => run(),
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

export async function autoImportPlugin(app) {
  const auto = createAutoImport(app);
  app.decorate('autoImport', auto);
  app.addHook('onReady', async () => {
    auto.start().catch((err) => app.log.warn({ err }, 'automatic import not scheduled'));
  });
  return () => auto.stop();
}
