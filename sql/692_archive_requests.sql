-- The archive requests' own columns: one row of archive_request per
-- request to archive a backup set to the archiving server, made by the
-- archiving activity, listed, deleted and started again by operators
-- (ZekArchiveRequests).  archive_id, box_id, set_id and status come from
-- 210_request_states.sql, 331_sequence_key_tables.sql and
-- 350_persistent_locks.sql.
--   request_time     when the request was made
--   session_label    the job's label
--   archive_options  the job's option bits
--   zek_archive_id   the archiving server's id of the archive; 0 until
--                    archiving has started
ALTER TABLE archive_request ADD COLUMN IF NOT EXISTS request_time    bigint NOT NULL DEFAULT 0;
ALTER TABLE archive_request ADD COLUMN IF NOT EXISTS session_label   text   NOT NULL DEFAULT '';
ALTER TABLE archive_request ADD COLUMN IF NOT EXISTS archive_options bigint NOT NULL DEFAULT 0;
ALTER TABLE archive_request ADD COLUMN IF NOT EXISTS zek_archive_id  bigint NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS archive_request_ids ON archive_request (archive_id);
