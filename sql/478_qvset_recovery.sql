-- The disaster-recovery requests: one row per backup set found in storage
-- (box_id, req_id) plus one for the libraries (0, 0, 'Libraries'), made
-- anew in one transaction when the server is asked to rebuild its records
-- from storage (qv_config 4 = 1 at start-up).  The recovery manager
-- (system/scheduled/recoverymanager.h) hands them out to recovery
-- activities and deletes each row when its request is finished; while rows
-- remain the server is in recovery.  status is always 2 (pending) when
-- written; the running states are kept in memory only.
CREATE TABLE qvset_recovery (
    box_id   bigint  NOT NULL DEFAULT 0,
    req_id   bigint  NOT NULL DEFAULT 0,
    set_name text    NOT NULL DEFAULT '',
    status   integer NOT NULL DEFAULT 2
);
CREATE UNIQUE INDEX qvset_recovery_key ON qvset_recovery (box_id, req_id);
