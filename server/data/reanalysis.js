// Re-analysis of every uploaded song. The administrator's page does the work, one song at a
// time, and stores each result as an ordinary analysis; the service only remembers the run:
// when it started and with which chord vocabulary. A song is finished once it has been analysed
// with that vocabulary since the start, so a run taken up again after its page was closed goes
// on with the songs still waiting, and a song is either wholly re-analysed or not at all.
import { newId } from '../lib/secrets.js';

const openRun = (q) => q.get('SELECT * FROM reanalysis_runs WHERE finished_at IS NULL ORDER BY started_at DESC, id LIMIT 1');
const lastRun = (q) => q.get('SELECT * FROM reanalysis_runs ORDER BY started_at DESC, id LIMIT 1');

// The songs a run covers: those with a recording, there when it started.
const COVERED = 'audio_file IS NOT NULL AND deleted_at IS NULL AND created_at <= ?';
const FINISHED = "analyzed_at IS NOT NULL AND analyzed_at >= ? AND COALESCE(vocabulary, '') = ?";

async function status(q, run) {
  if (!run) return { run: null, total: 0, done: 0, failures: [], next: null };
  const started = Number(run.started_at);
  const total = Number(await q.value(`SELECT COUNT(*) FROM songs WHERE ${COVERED}`, [started]));
  const done = Number(await q.value(`SELECT COUNT(*) FROM songs WHERE ${COVERED} AND ${FINISHED}`, [started, started, run.vocabulary]));
  const failures = (await q.all(
    `SELECT f.song_id, f.error, s.title FROM reanalysis_failures f JOIN songs s ON s.id = f.song_id
      WHERE f.run_id = ? AND s.deleted_at IS NULL ORDER BY f.failed_at, f.song_id`, [run.id],
  )).map((r) => ({ id: r.song_id, title: r.title, error: r.error }));
  // Oldest first, so the order is the same every time the run is taken up again.
  const next = run.finished_at === null ? await q.get(
    `SELECT id, title, artist, audio_file FROM songs WHERE ${COVERED} AND NOT (${FINISHED})
      AND id NOT IN (SELECT song_id FROM reanalysis_failures WHERE run_id = ?) ORDER BY created_at, id LIMIT 1`,
    [started, started, run.vocabulary, run.id],
  ) : null;
  return {
    run: {
      id: run.id,
      vocabulary: run.vocabulary,
      startedAt: started,
      finishedAt: run.finished_at === null ? null : Number(run.finished_at),
    },
    total,
    done,
    failures,
    next: next ? { id: next.id, title: next.title, artist: next.artist, audioUrl: `/audio/${next.audio_file}` } : null,
  };
}

// The open run (closed first when nothing is left to do in it), else the last one.
export function current(db, now = Date.now()) {
  return db.tx(async (t) => {
    await t.lock('reanalysis');
    const run = await openRun(t);
    if (run) {
      const state = await status(t, run);
      if (state.next) return state;
      await t.run('UPDATE reanalysis_runs SET finished_at = ? WHERE id = ?', [now, run.id]);
    }
    return status(t, await lastRun(t));
  });
}

// Starts a run, or answers the one already open (whatever its vocabulary) so two pages never
// run two. { state, started }.
export function start(db, { vocabulary, userId }, now = Date.now()) {
  return db.tx(async (t) => {
    await t.lock('reanalysis');
    const open = await openRun(t);
    if (open) return { state: await status(t, open), started: false };
    const id = newId();
    await t.run('INSERT INTO reanalysis_runs (id, vocabulary, started_by, started_at) VALUES (?, ?, ?, ?)', [id, vocabulary, userId, now]);
    return { state: await status(t, await t.get('SELECT * FROM reanalysis_runs WHERE id = ?', [id])), started: true };
  });
}

// Sets a song aside in the open run with the reason it could not be analysed. False when no
// run is open or the song is not one of it.
export function fail(db, songId, error, now = Date.now()) {
  return db.tx(async (t) => {
    await t.lock('reanalysis');
    const run = await openRun(t);
    if (!run) return false;
    const covered = await t.value(`SELECT 1 FROM songs WHERE id = ? AND ${COVERED}`, [songId, Number(run.started_at)]);
    if (!covered) return false;
    await t.run(`INSERT INTO reanalysis_failures (run_id, song_id, error, failed_at) VALUES (?, ?, ?, ?)
      ON CONFLICT (run_id, song_id) DO UPDATE SET error = excluded.error, failed_at = excluded.failed_at`, [run.id, songId, error, now]);
    return true;
  });
}

// Ends the open run where it stands; what it finished stays. False when none is open.
export function stop(db, now = Date.now()) {
  return db.tx(async (t) => {
    await t.lock('reanalysis');
    const { changes } = await t.run('UPDATE reanalysis_runs SET finished_at = ? WHERE finished_at IS NULL', [now]);
    return changes > 0;
  });
}
