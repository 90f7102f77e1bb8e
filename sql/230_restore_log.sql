-- One row per recorded restore.  Times in seconds since 1970.
--   rst_type    the kind of restore
--   rst_size    bytes restored
--   session_id  the restoring activity's session
--   flags       1 a restore drill, 2 the second flag of the request
--   reason      the reason number given with the request
CREATE TABLE restore_log (
    rst_type   integer NOT NULL DEFAULT 0,
    rst_size   numeric NOT NULL DEFAULT 0,
    rst_time   bigint  NOT NULL DEFAULT 0,
    box_id     bigint  NOT NULL DEFAULT 0,
    req_id     bigint  NOT NULL DEFAULT 0,
    session_id bigint  NOT NULL DEFAULT 0,
    flags      integer NOT NULL DEFAULT 0,
    reason     integer NOT NULL DEFAULT 0
);
