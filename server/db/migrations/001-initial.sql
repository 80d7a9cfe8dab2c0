-- Accounts, sessions and one-time tokens. Secrets (session ids, tokens) are stored
-- only as SHA-256 hashes; passwords as scrypt hashes.
CREATE TABLE users (
  id            TEXT PRIMARY KEY,
  email         TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name          TEXT NOT NULL DEFAULT '',
  password_hash TEXT,
  role          TEXT NOT NULL DEFAULT 'member' CHECK (role IN ('member', 'admin')),
  verified      INTEGER NOT NULL DEFAULT 0,
  banned        INTEGER NOT NULL DEFAULT 0,
  lang          TEXT NOT NULL DEFAULT 'en',
  oauth         TEXT NOT NULL DEFAULT '',
  oauth_id      TEXT,
  created_at    INTEGER NOT NULL
);
CREATE UNIQUE INDEX users_oauth ON users (oauth, oauth_id) WHERE oauth_id IS NOT NULL;

CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id    TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions (user_id);

CREATE TABLE tokens (
  token_hash TEXT PRIMARY KEY,
  user_id    TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  kind       TEXT NOT NULL CHECK (kind IN ('verify', 'reset')),
  expires_at INTEGER NOT NULL,
  used_at    INTEGER
);
CREATE INDEX tokens_user ON tokens (user_id, kind);

CREATE TABLE categories (
  name     TEXT PRIMARY KEY,
  position INTEGER NOT NULL
);

-- Beats and chords are kept as JSON text: they are always read and written whole.
CREATE TABLE songs (
  id          TEXT PRIMARY KEY,
  title       TEXT NOT NULL,
  artist      TEXT NOT NULL DEFAULT '',
  key         TEXT,
  bpm         REAL,
  duration    REAL,
  category    TEXT,
  album       TEXT,
  year        TEXT,
  thumbnail   TEXT,
  youtube_id  TEXT,
  demo        INTEGER NOT NULL DEFAULT 0,
  audio_file  TEXT,
  time_sig    TEXT NOT NULL DEFAULT '4/4',
  chord_set   TEXT NOT NULL DEFAULT '[]',
  n_beats     INTEGER NOT NULL DEFAULT 0,
  has_chords  INTEGER NOT NULL DEFAULT 0,
  plays       INTEGER NOT NULL DEFAULT 0,
  created_by  TEXT REFERENCES users (id) ON DELETE SET NULL,
  created_at  INTEGER NOT NULL,
  updated_at  INTEGER NOT NULL,
  -- The long per-beat lists come last, so reading the list columns never has to walk
  -- their overflow pages.
  beats       TEXT NOT NULL DEFAULT '[]',
  chords      TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX songs_created ON songs (created_at);

CREATE TABLE favorites (
  user_id    TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  song_id    TEXT NOT NULL REFERENCES songs (id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  UNIQUE (user_id, song_id)
);

CREATE TABLE setlists (
  id         TEXT PRIMARY KEY,
  user_id    TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  name       TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX setlists_user ON setlists (user_id);

CREATE TABLE setlist_songs (
  setlist_id TEXT NOT NULL REFERENCES setlists (id) ON DELETE CASCADE,
  song_id    TEXT NOT NULL REFERENCES songs (id) ON DELETE CASCADE,
  position   INTEGER NOT NULL,
  PRIMARY KEY (setlist_id, song_id)
) WITHOUT ROWID;

CREATE TABLE notifications (
  id         INTEGER PRIMARY KEY,
  user_id    TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  text       TEXT NOT NULL,
  type       TEXT NOT NULL,
  link       TEXT,
  read       INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX notifications_user ON notifications (user_id, id);

-- Small service state: the catalogue version behind the list's ETag, whether the
-- demo songs were seeded.
CREATE TABLE state (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
INSERT INTO state (key, value) VALUES ('catalog_version', '1');

INSERT INTO categories (name, position) VALUES
  ('Praise & Worship', 1),
  ('Contemporary Worship', 2),
  ('Gospel', 3),
  ('Hymns', 4),
  ('Soul Music', 5),
  ('African Gospel', 6);
