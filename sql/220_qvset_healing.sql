-- The group healing requests of the backup sets.  The replication area adds
-- the other columns.
--   options  request bits; 0x40000 while the request is being worked on
--            (cleared at every start)
CREATE TABLE qvset_healing (
    options bigint NOT NULL DEFAULT 0
);
