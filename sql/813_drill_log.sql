-- The drill log's columns (drill_log, keyed by drill_id in
-- 331_sequence_key_tables.sql): one row per restore drill of a backup set,
-- read page by page by the billing service.  Times in seconds since 1970.
--   id                  the row's number, ascending in insert order
--   box_id, req_id      the drilled backup set (backup_sets)
--   request_date        when the drill was asked for
--   commit_date         when it was committed
--   start_date          when it started
--   end_date            when it ended
--   capacity_allocated  storage set aside for the drill, bytes
--   capacity_used       of which used, bytes
--   flags               the drill's bits, as its writer sets them
ALTER TABLE drill_log ADD COLUMN IF NOT EXISTS id                 bigserial PRIMARY KEY;
ALTER TABLE drill_log ADD COLUMN IF NOT EXISTS box_id             bigint           NOT NULL DEFAULT 0;
ALTER TABLE drill_log ADD COLUMN IF NOT EXISTS req_id             bigint           NOT NULL DEFAULT 0;
ALTER TABLE drill_log ADD COLUMN IF NOT EXISTS request_date       bigint           NOT NULL DEFAULT 0;
ALTER TABLE drill_log ADD COLUMN IF NOT EXISTS commit_date        bigint           NOT NULL DEFAULT 0;
ALTER TABLE drill_log ADD COLUMN IF NOT EXISTS start_date         bigint           NOT NULL DEFAULT 0;
ALTER TABLE drill_log ADD COLUMN IF NOT EXISTS end_date           bigint           NOT NULL DEFAULT 0;
ALTER TABLE drill_log ADD COLUMN IF NOT EXISTS capacity_allocated double precision NOT NULL DEFAULT 0;
ALTER TABLE drill_log ADD COLUMN IF NOT EXISTS capacity_used      double precision NOT NULL DEFAULT 0;
ALTER TABLE drill_log ADD COLUMN IF NOT EXISTS flags              integer          NOT NULL DEFAULT 0;
