-- The restore log's own row numbers and terms (230_restore_log.sql).
--   rst_id    the row's number, ascending in insert order
--   term_end  the end of the restore term current when the row was
--             written (the last second of the term's last month, local
--             time); 0 when the installation keeps no terms
ALTER TABLE restore_log ADD COLUMN rst_id bigserial PRIMARY KEY;
ALTER TABLE restore_log ADD COLUMN term_end bigint NOT NULL DEFAULT 0;
CREATE INDEX restore_log_time ON restore_log (rst_time);
