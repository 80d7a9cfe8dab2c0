// Writes to the songs table. Every change moves the catalogue version in the same
// transaction, so the list's ETag changes exactly when the list does.
import { newId } from '../lib/secrets.js';
import { distinctChords } from './record.js';

export function createSongStore(db, catalog, notifier) {
  const insert = db.prepare(`INSERT INTO songs (id, title, artist, key, bpm, duration, category, demo,
      audio_file, thumbnail, youtube_id, beats, chords, chord_set, n_beats, has_chords, created_by, created_at, updated_at)
    VALUES (@id, @title, @artist, @key, @bpm, @duration, @category, @demo,
      @audioFile, @thumbnail, @youtubeId, @beats, @chords, @chordSet, @nBeats, @hasChords, @createdBy, @createdAt, @createdAt)`);
  const setAnalysis = db.prepare(`UPDATE songs SET bpm = @bpm, key = @key, duration = @duration, beats = @beats,
      chords = @chords, chord_set = @chordSet, n_beats = @nBeats, has_chords = @hasChords, updated_at = @now WHERE id = @id`);
  const setChords = db.prepare('UPDATE songs SET chords = ?, chord_set = ?, updated_at = ? WHERE id = ?');
  const byId = db.prepare('SELECT * FROM songs WHERE id = ?');
  const remove = db.prepare('DELETE FROM songs WHERE id = ?');

  const analysisColumns = (a) => ({
    bpm: a?.bpm ?? null,
    key: a?.key ?? null,
    duration: a?.duration ?? null,
    beats: JSON.stringify(a?.beats ?? []),
    chords: JSON.stringify(a?.chords ?? []),
    chordSet: JSON.stringify(distinctChords(a?.chords ?? [])),
    nBeats: a?.beats?.length ?? 0,
    hasChords: a?.beats?.length ? 1 : 0,
  });

  return {
    get: (id) => byId.get(id),

    // song: {title, artist, category, demo, audioFile, createdBy, createdAt?, and for a
    // song from a video: youtubeId, thumbnail, duration}; analysis as checked.
    create: db.transaction((song, analysis, { announce = true } = {}) => {
      const id = song.id ?? newId();
      insert.run({
        id,
        title: song.title,
        artist: song.artist,
        category: song.category || null,
        demo: song.demo ? 1 : 0,
        audioFile: song.audioFile ?? null,
        thumbnail: song.thumbnail ?? null,
        youtubeId: song.youtubeId ?? null,
        createdBy: song.createdBy ?? null,
        createdAt: song.createdAt ?? Date.now(),
        ...analysisColumns(analysis),
        // A video's length is known before any analysis of its sound.
        ...(analysis ? {} : { duration: song.duration ?? null }),
      });
      if (announce && notifier) {
        notifier.everyone({ text: `New song: ${song.title}${song.artist ? ' — ' + song.artist : ''}`, type: 'song', link: `/song/${id}` });
      }
      catalog.bump();
      return byId.get(id);
    }),

    setAnalysis(id, analysis) {
      setAnalysis.run({ id, now: Date.now(), ...analysisColumns(analysis) });
    },

    setChords(id, chords) {
      setChords.run(JSON.stringify(chords), JSON.stringify(distinctChords(chords)), Date.now(), id);
    },

    remove: (id) => remove.run(id).changes > 0,
  };
}
