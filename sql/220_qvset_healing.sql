-- The healing queue of the backup sets, one row per set; the set columns
-- come in 430_backup_start.sql, the run's columns in 474_healing_queue.sql.
--   options  request bits; 0x40000 while the request is being worked on
--            (cleared at every start)
CREATE TABLE qvset_healing (
    options bigint NOT NULL DEFAULT 0
);
