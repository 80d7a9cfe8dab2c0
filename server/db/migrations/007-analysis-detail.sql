-- What the analysis found beyond the chords: the bar's first beat (index of the first beat that
-- starts a bar; time_sig already holds the meter) and, for every run of equal chords, up to three
-- other chords with their scores (JSON). When and with which chord vocabulary the song was last
-- analysed, so a re-analysis of the whole catalogue can tell finished songs from waiting ones.
ALTER TABLE songs ADD COLUMN downbeat INTEGER NOT NULL DEFAULT 0;
ALTER TABLE songs ADD COLUMN alternatives TEXT NOT NULL DEFAULT '[]';
ALTER TABLE songs ADD COLUMN analyzed_at INTEGER;
ALTER TABLE songs ADD COLUMN vocabulary TEXT;

-- A re-analysis of every uploaded song, run one song at a time by an administrator's page. It
-- stays open until every song waiting at its start has been analysed since, or has failed.
CREATE TABLE reanalysis_runs (
  id          TEXT PRIMARY KEY,
  vocabulary  TEXT NOT NULL,
  started_by  TEXT REFERENCES users (id) ON DELETE SET NULL,
  started_at  INTEGER NOT NULL,
  finished_at INTEGER
);
CREATE TABLE reanalysis_failures (
  run_id    TEXT NOT NULL REFERENCES reanalysis_runs (id) ON DELETE CASCADE,
  song_id   TEXT NOT NULL REFERENCES songs (id) ON DELETE CASCADE,
  error     TEXT NOT NULL,
  failed_at INTEGER NOT NULL,
  PRIMARY KEY (run_id, song_id)
);
