-- The rest of a healing queue row (qvset_healing): the last run's times,
-- counters and breakpoint, the text of its last event and the activity that
-- took the set last.  Times are seconds since 1970.
--   breakpoint   where an interrupted run stopped, "a/b/c"; NULL or empty
--                when there is none
--   last_end     end of the last run, completed or interrupted
--   last_try     last attempt to start a run
--   options      0x8 selected, 0x10 urgent, 0x10000 interrupted,
--                0x20000 completed, 0x40000 running
ALTER TABLE qvset_healing
    ADD COLUMN healing_start  bigint NOT NULL DEFAULT 0,
    ADD COLUMN healing_end    bigint NOT NULL DEFAULT 0,
    ADD COLUMN errors         bigint NOT NULL DEFAULT 0,
    ADD COLUMN warnings       bigint NOT NULL DEFAULT 0,
    ADD COLUMN fixed          bigint NOT NULL DEFAULT 0,
    ADD COLUMN checked_files  bigint NOT NULL DEFAULT 0,
    ADD COLUMN checked_size   double precision NOT NULL DEFAULT 0,
    ADD COLUMN checked_qvsize double precision NOT NULL DEFAULT 0,
    ADD COLUMN breakpoint     text,
    ADD COLUMN last_end       bigint NOT NULL DEFAULT 0,
    ADD COLUMN last_try       bigint NOT NULL DEFAULT 0,
    ADD COLUMN description    text NOT NULL DEFAULT '',
    ADD COLUMN activity_id    bigint NOT NULL DEFAULT 0;
