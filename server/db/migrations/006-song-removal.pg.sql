-- A deleted song is first only hidden: deleted_at marks when (milliseconds), and the song is
-- removed for good once the time to undo has passed (also after a restart).
ALTER TABLE songs ADD COLUMN deleted_at BIGINT;
CREATE INDEX songs_deleted ON songs (deleted_at) WHERE deleted_at IS NOT NULL;
-- The run of chord changes the catalogue list carries for searches by progression.
ALTER TABLE songs ADD COLUMN changes TEXT;
-- Notifications name their song by link; removing a song removes the ones about it.
CREATE INDEX notifications_link ON notifications (link);
