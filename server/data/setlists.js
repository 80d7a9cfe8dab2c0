// Members' playlists, which are also sets for a service: each belongs to one member, who
// alone sees and changes it; a share link lets anyone read it. A set's entries are kept by
// place, each with its song, the key it is played in (a transposition) and a note; an
// entry outlives its song.
import { LIST_COLUMNS } from '../songs/record.js';

const SONG_COLUMNS = LIST_COLUMNS.replace(/(^|,\s*)(\w+)/g, '$1s.$2');

export const ofUser = (q, userId) => q.all('SELECT * FROM setlists WHERE user_id = ? ORDER BY created_at, rowid', [userId]);

// The playlist when it is this member's, else undefined.
export const own = (q, id, userId) => q.get('SELECT * FROM setlists WHERE id = ? AND user_id = ?', [id, userId]);

export const byShare = (q, shareHash) => q.get('SELECT * FROM setlists WHERE share_hash = ?', [shareHash]);

// Entry rows of every set of a member, in place order, each with its song's list columns
// (null when the song is gone).
export const entriesOfUser = (q, userId) => q.all(`SELECT e.setlist_id, e.position, e.song_id AS entry_song, e.transpose, e.note, ${SONG_COLUMNS}
  FROM setlist_entries e LEFT JOIN songs s ON s.id = e.song_id AND s.deleted_at IS NULL
  WHERE e.setlist_id IN (SELECT id FROM setlists WHERE user_id = ?) ORDER BY e.setlist_id, e.position`, [userId]);

export const entriesOf = (q, id) => q.all(`SELECT e.position, e.song_id AS entry_song, e.transpose, e.note, ${SONG_COLUMNS}
  FROM setlist_entries e LEFT JOIN songs s ON s.id = e.song_id AND s.deleted_at IS NULL WHERE e.setlist_id = ? ORDER BY e.position`, [id]);

export const create = (q, { id, userId, name, createdAt, serviceAt = null }) =>
  q.run('INSERT INTO setlists (id, user_id, name, created_at, service_at) VALUES (?, ?, ?, ?, ?)', [id, userId, name, createdAt, serviceAt]);

export const setShare = (q, id, shareHash) => q.run('UPDATE setlists SET share_hash = ? WHERE id = ?', [shareHash, id]);

export const remove = (q, id) => q.run('DELETE FROM setlists WHERE id = ?', [id]);

async function putEntries(t, id, entries) {
  for (const [i, e] of entries.entries()) {
    await t.run('INSERT INTO setlist_entries (setlist_id, position, song_id, transpose, note) VALUES (?, ?, ?, ?, ?)',
      [id, i, e.songId, e.transpose ?? 0, e.note ?? '']);
  }
}

// A copy of a set with its entries and service time, never its share link.
export function duplicate(db, list, { id, name, createdAt }) {
  return db.tx(async (t) => {
    await create(t, { id, userId: list.user_id, name, createdAt, serviceAt: list.service_at });
    const rows = await entriesOf(t, list.id);
    await putEntries(t, id, rows.map((r) => ({ songId: r.entry_song, transpose: r.transpose, note: r.note })));
  });
}

// Name, service time and the whole order of entries at once, in one transaction with the
// set's row locked: a refused entry (`check(entry, songKnown)` throws) leaves the set
// exactly as it was, and two changes from two instances apply one after the other.
export function change(db, id, { name, serviceAt, entries, check }) {
  return db.tx(async (t) => {
    await t.get(`SELECT id FROM setlists WHERE id = ?${t.forUpdate}`, [id]);
    if (name !== undefined) await t.run('UPDATE setlists SET name = ? WHERE id = ?', [name, id]);
    if (serviceAt !== undefined) await t.run('UPDATE setlists SET service_at = ? WHERE id = ?', [serviceAt, id]);
    if (entries !== undefined) {
      for (const e of entries) {
        // A removed song may stay where it was in the set; no other unknown song may come in.
        const known = Boolean(await t.value('SELECT 1 FROM songs WHERE id = ? AND deleted_at IS NULL', [e.songId]))
          || Boolean(await t.value('SELECT 1 FROM setlist_entries WHERE setlist_id = ? AND song_id = ?', [id, e.songId]));
        check(e, known);
      }
      await t.run('DELETE FROM setlist_entries WHERE setlist_id = ?', [id]);
      await putEntries(t, id, entries);
    }
  });
}

// Adds a song at the end; a song the set already holds stays where it is. The set's row
// is locked while its next place is read, so two additions cannot take the same place.
export function addSong(db, id, songId) {
  return db.tx(async (t) => {
    await t.get(`SELECT id FROM setlists WHERE id = ?${t.forUpdate}`, [id]);
    await t.run(`INSERT INTO setlist_entries (setlist_id, song_id, position)
      SELECT ?, ?, (SELECT COALESCE(MAX(position), -1) + 1 FROM setlist_entries WHERE setlist_id = ?)
      WHERE NOT EXISTS (SELECT 1 FROM setlist_entries WHERE setlist_id = ? AND song_id = ?)`, [id, songId, id, id, songId]);
  });
}

// Removes every entry of a song and closes up the places behind it.
export function removeSong(db, id, songId) {
  return db.tx(async (t) => {
    await t.get(`SELECT id FROM setlists WHERE id = ?${t.forUpdate}`, [id]);
    const rows = await t.all('SELECT position, song_id FROM setlist_entries WHERE setlist_id = ? ORDER BY position', [id]);
    const kept = rows.filter((r) => r.song_id !== songId);
    if (kept.length === rows.length) return;
    await t.run('DELETE FROM setlist_entries WHERE setlist_id = ? AND song_id = ?', [id, songId]);
    // Places are renumbered from the front one by one: each new place is free by then.
    for (const [i, r] of kept.entries()) {
      if (r.position !== i) await t.run('UPDATE setlist_entries SET position = ? WHERE setlist_id = ? AND position = ?', [i, id, r.position]);
    }
  });
}
