-- Administration: the overview reads sign-ups by day, the most played songs and the
-- artist list straight from these indexes rather than scanning the tables.
CREATE INDEX IF NOT EXISTS users_created ON users (created_at);
CREATE INDEX IF NOT EXISTS songs_plays ON songs (plays DESC, title);
CREATE INDEX IF NOT EXISTS songs_artist ON songs (artist);
