-- The director's id sequences that outlive the server: one row, written by
-- the installation; the server reads it (the first row counts) and updates
-- it without a condition, and never inserts or deletes it.  Each column is
-- the last id handed out (0 before the first).
--   account_id  customer account ids
--   box_id      client ids
--   pub_id      public library file ids
--   loc_id      location ids
-- (the other sequences' columns: 330_qv_sequences_kinds.sql)
CREATE TABLE qv_sequences (
    account_id bigint NOT NULL DEFAULT 0,
    box_id     bigint NOT NULL DEFAULT 0,
    pub_id     bigint NOT NULL DEFAULT 0,
    loc_id     bigint NOT NULL DEFAULT 0
);
