// The catalogue's songs: reading them, making, changing and deleting them, favourites,
// play counts, artists, and the songs made from videos. Every change to the list moves
// the catalogue version in the same transaction.
import { newId } from '../lib/secrets.js';
import { carryAlternatives } from '../songs/analysis.js';
import { chordChanges, distinctChords, LIST_COLUMNS } from '../songs/record.js';
import { toEveryone } from './notifications.js';
import { bumpCatalog } from './state.js';

// A song being deleted is hidden from everything that reads songs: only its removal and the
// undo still see it.
export const get = (q, id) => q.get('SELECT * FROM songs WHERE id = ? AND deleted_at IS NULL', [id]);

export const exists = async (q, id) => Boolean(await q.value('SELECT 1 FROM songs WHERE id = ? AND deleted_at IS NULL', [id]));

// The catalogue list's rows, newest first.
export const listRows = (q) => q.all(`SELECT ${LIST_COLUMNS} FROM songs WHERE deleted_at IS NULL ORDER BY created_at DESC, id`);

// Recordings the songs name, for sweeping what a crash left behind.
export const audioFiles = async (q) => (await q.all('SELECT audio_file FROM songs WHERE audio_file IS NOT NULL')).map((r) => r.audio_file);

const analysisColumns = (a) => ({
  bpm: a?.bpm ?? null,
  key: a?.key ?? null,
  duration: a?.duration ?? null,
  beats: JSON.stringify(a?.beats ?? []),
  chords: JSON.stringify(a?.chords ?? []),
  chordSet: JSON.stringify(distinctChords(a?.chords ?? [])),
  changes: chordChanges(a?.chords ?? []),
  nBeats: a?.beats?.length ?? 0,
  hasChords: a?.beats?.length ? 1 : 0,
  // An analysis that names no meter (an older client's) leaves the stored one as it is.
  timeSig: a?.timeSignature ?? null,
  downbeat: a?.downbeat ?? 0,
  alternatives: JSON.stringify(a?.alternatives ?? []),
  vocabulary: a?.vocabulary ?? null,
});

async function insert(t, song, analysis) {
  const id = song.id ?? newId();
  const a = analysisColumns(analysis);
  const createdAt = song.createdAt ?? Date.now();
  // A video's length is known before any analysis of its sound.
  const duration = analysis ? a.duration : song.duration ?? null;
  await t.run(`INSERT INTO songs (id, title, artist, key, bpm, duration, category, demo, audio_file, thumbnail,
      youtube_id, beats, chords, chord_set, changes, n_beats, has_chords, created_by, created_at, updated_at,
      time_sig, downbeat, alternatives, vocabulary, analyzed_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`, [
    id, song.title, song.artist, a.key, a.bpm, duration, song.category || null, song.demo ? 1 : 0,
    song.audioFile ?? null, song.thumbnail ?? null, song.youtubeId ?? null, a.beats, a.chords, a.chordSet, a.changes,
    a.nBeats, a.hasChords, song.createdBy ?? null, createdAt, createdAt,
    a.timeSig ?? '4/4', a.downbeat, a.alternatives, a.vocabulary, analysis ? createdAt : null,
  ]);
  return id;
}

// song: {id?, title, artist, category, demo, audioFile, createdBy, createdAt?, and for a
// song from a video: youtubeId, thumbnail, duration}; analysis as checked. Members hear of
// it unless `announce` is false. Returns the new row.
export function create(db, song, analysis = null, { announce = true } = {}) {
  return db.tx(async (t) => {
    const id = await insert(t, song, analysis);
    if (announce) {
      await toEveryone(t, { text: `New song: ${song.title}${song.artist ? ' — ' + song.artist : ''}`, type: 'song', link: `/song/${id}` });
    }
    await bumpCatalog(t);
    return get(t, id);
  });
}

// Fields by the column that holds them: a key or tempo typed by hand stands over the
// analysis's until the next analysis.
const FIELDS = {
  category: 'category', album: 'album', year: 'year', title: 'title', artist: 'artist', key: 'key', bpm: 'bpm',
  timeSignature: 'time_sig', downbeat: 'downbeat',
};

// Changes one song. `decide(row)` sees the current row inside the transaction and answers
// { analysis?, chords?, sectionNames?, fields? } (it throws to refuse). Undefined when there is no song.
export function update(db, id, decide) {
  return db.tx(async (t) => {
    const row = await t.get(`SELECT * FROM songs WHERE id = ? AND deleted_at IS NULL${t.forUpdate}`, [id]);
    if (!row) return undefined;
    const { analysis, chords, sectionNames, fields = {} } = await decide(row);
    const now = Date.now();
    if (analysis) {
      // One statement: a song is never left with the new chords beside the old meter or
      // alternatives, and its analysis time moves only with the analysis itself.
      const a = analysisColumns(analysis);
      await t.run(`UPDATE songs SET bpm = ?, key = ?, duration = ?, beats = ?, chords = ?, chord_set = ?, changes = ?, n_beats = ?,
        has_chords = ?, time_sig = COALESCE(?, time_sig), downbeat = ?, alternatives = ?, vocabulary = ?, analyzed_at = ?, updated_at = ?
        WHERE id = ?`, [a.bpm, a.key, a.duration, a.beats, a.chords, a.chordSet, a.changes, a.nBeats, a.hasChords, a.timeSig,
        a.downbeat, a.alternatives, a.vocabulary, now, now, id]);
    }
    if (chords) {
      const before = analysis ? analysis.chords : JSON.parse(row.chords);
      const alternatives = analysis ? analysis.alternatives ?? [] : JSON.parse(row.alternatives ?? '[]');
      await t.run('UPDATE songs SET chords = ?, chord_set = ?, changes = ?, alternatives = ?, updated_at = ? WHERE id = ?',
        [JSON.stringify(chords), JSON.stringify(distinctChords(chords)), chordChanges(chords),
          JSON.stringify(carryAlternatives(alternatives, before, chords)), now, id]);
    }
    if (sectionNames) {
      await t.run('UPDATE songs SET section_names = ?, updated_at = ? WHERE id = ?', [JSON.stringify(sectionNames), now, id]);
    }
    for (const [field, column] of Object.entries(FIELDS)) {
      // The column name comes from the fixed table above, never from the caller.
      if (fields[field] !== undefined) await t.run(`UPDATE songs SET ${column} = ?, updated_at = ? WHERE id = ?`, [fields[field], now, id]);
    }
    await bumpCatalog(t);
    return get(t, id);
  });
}

// Deletes a song at once; its row as it was, or undefined when there was none. The routes
// delete in two steps (below); this is for the service's own housekeeping and its tests.
export function remove(db, id) {
  return db.tx(async (t) => {
    const row = await t.get('SELECT * FROM songs WHERE id = ?', [id]);
    if (!row) return undefined;
    await t.run('DELETE FROM songs WHERE id = ?', [id]);
    await bumpCatalog(t);
    return row;
  });
}

// Deleting is two steps. `hide` takes the song out of the catalogue at once (true when it
// did); `unhide` brings a hidden song back (true when it did).
export function hide(db, id, now = Date.now()) {
  return db.tx(async (t) => {
    const { changes } = await t.run('UPDATE songs SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL', [now, id]);
    if (changes > 0) await bumpCatalog(t);
    return changes > 0;
  });
}

export function unhide(db, id) {
  return db.tx(async (t) => {
    const { changes } = await t.run('UPDATE songs SET deleted_at = NULL WHERE id = ? AND deleted_at IS NOT NULL', [id]);
    if (changes > 0) await bumpCatalog(t);
    return changes > 0;
  });
}

// Songs waiting for their removal: [{ id, deletedAt }].
export async function hiddenSongs(q) {
  return (await q.all('SELECT id, deleted_at FROM songs WHERE deleted_at IS NOT NULL')).map((r) => ({ id: r.id, deletedAt: Number(r.deleted_at) }));
}

// Removes a song hidden since `before` or earlier, with the notifications that lead to it;
// its row as it was, or undefined when it is not hidden (brought back meanwhile, or hidden
// again more recently, perhaps by another instance).
export function purge(db, id, before) {
  return db.tx(async (t) => {
    const row = await t.get(`SELECT * FROM songs WHERE id = ?${t.forUpdate}`, [id]);
    if (!row || row.deleted_at === null || Number(row.deleted_at) > before) return undefined;
    await t.run('DELETE FROM songs WHERE id = ?', [id]);
    await t.run('DELETE FROM notifications WHERE link = ?', [`/song/${id}`]);
    return row;
  });
}

// Songs stored before the list carried their chord changes get them once, at start.
export function fillChanges(db) {
  return db.tx(async (t) => {
    for (const row of await t.all('SELECT id, chords FROM songs WHERE changes IS NULL')) {
      await t.run('UPDATE songs SET changes = ? WHERE id = ?', [chordChanges(JSON.parse(row.chords || '[]')), row.id]);
    }
  });
}

// Turns a member's favourite on or off; the new state, or undefined when there is no song.
export function toggleFavorite(db, userId, songId) {
  return db.tx(async (t) => {
    if (!(await exists(t, songId))) return undefined;
    const dropped = await t.run('DELETE FROM favorites WHERE user_id = ? AND song_id = ?', [userId, songId]);
    if (dropped.changes > 0) return false;
    await t.run('INSERT INTO favorites (user_id, song_id, created_at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING', [userId, songId, Date.now()]);
    return true;
  });
}

export const playsOf = (q, id) => q.value('SELECT plays FROM songs WHERE id = ?', [id]);

// One more play, counted by the database itself so plays from every instance add up.
export const countPlay = (q, id) => q.value('UPDATE songs SET plays = plays + 1 WHERE id = ? RETURNING plays', [id]);

// Artists with their number of songs, by name regardless of case.
export async function artists(q) {
  const rows = await q.all("SELECT artist AS name, COUNT(*) AS songs FROM songs WHERE artist <> '' GROUP BY artist");
  const folded = (s) => s.replace(/[A-Z]+/g, (c) => c.toLowerCase());
  return rows
    .map((r) => ({ name: r.name, songs: Number(r.songs) }))
    .sort((a, b) => (folded(a.name) < folded(b.name) ? -1 : folded(a.name) > folded(b.name) ? 1 : a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

// Renaming onto a name another artist already has merges the two: their songs simply
// share the name afterwards. The number of songs renamed, or undefined when no song has
// the artist `from`.
export function renameArtist(db, from, to) {
  return db.tx(async (t) => {
    if (!(await t.value('SELECT 1 FROM songs WHERE artist = ? LIMIT 1', [from]))) return undefined;
    if (from === to) return 0;
    const { changes } = await t.run('UPDATE songs SET artist = ?, updated_at = ? WHERE artist = ?', [to, Date.now(), from]);
    await bumpCatalog(t);
    return changes;
  });
}

export const isImported = async (q, videoId) => Boolean(await q.value('SELECT 1 FROM songs WHERE youtube_id = ? LIMIT 1', [videoId]));

export const byVideo = (q, videoId) => q.get('SELECT * FROM songs WHERE youtube_id = ? ORDER BY created_at LIMIT 1', [videoId]);

// The song made from a video: the existing one, or a new one from `song`. Checked again
// inside the transaction, under a lock on the video, so two imports of one video started
// together (on any instance) make one song. Answers { row, created }.
export function createFromVideo(db, videoId, song) {
  return db.tx(async (t) => {
    await t.lock(`video:${videoId}`);
    const again = await byVideo(t, videoId);
    if (again) return { row: again, created: false };
    const id = await insert(t, { ...song, youtubeId: videoId }, null);
    await bumpCatalog(t);
    return { row: await get(t, id), created: true };
  });
}
