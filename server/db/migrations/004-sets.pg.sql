-- Playlists become sets (as 004-sets.sql): a service date, and per entry the key it is
-- played in, a note and its place; entries are keyed by place and outlive their song.
CREATE TABLE setlist_entries (
  setlist_id TEXT COLLATE "C" NOT NULL REFERENCES setlists (id) ON DELETE CASCADE,
  position   INTEGER NOT NULL,
  song_id    TEXT COLLATE "C" NOT NULL,
  transpose  INTEGER NOT NULL DEFAULT 0 CHECK (transpose BETWEEN -11 AND 11),
  note       TEXT NOT NULL DEFAULT '' CHECK (length(note) <= 500),
  PRIMARY KEY (setlist_id, position)
);

INSERT INTO setlist_entries (setlist_id, position, song_id)
  SELECT setlist_id, ROW_NUMBER() OVER (PARTITION BY setlist_id ORDER BY position, song_id) - 1, song_id
  FROM setlist_songs;
DROP TABLE setlist_songs;
CREATE INDEX setlist_entries_song ON setlist_entries (song_id);

ALTER TABLE setlists ADD COLUMN service_at TEXT;
ALTER TABLE setlists ADD COLUMN share_hash TEXT;
CREATE UNIQUE INDEX setlists_share ON setlists (share_hash) WHERE share_hash IS NOT NULL;
