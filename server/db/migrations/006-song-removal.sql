-- A deleted song is first only hidden: deleted_at marks when, and the song is removed for good
-- once the time to undo has passed (also after a restart, which reads the marks back).
ALTER TABLE songs ADD COLUMN deleted_at INTEGER;
CREATE INDEX songs_deleted ON songs (deleted_at) WHERE deleted_at IS NOT NULL;
-- The run of chord changes the catalogue list carries for searches by progression; filled for
-- older songs when the service starts.
ALTER TABLE songs ADD COLUMN changes TEXT;
-- Notifications name their song by link; removing a song removes the ones about it.
CREATE INDEX notifications_link ON notifications (link);
