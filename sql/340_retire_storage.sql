-- The storage locations being retired (the director's retire-storage
-- queue), one row per location: loc_id the location whose stored data moves
-- to the other locations of its storage group; acc_id, box_id and req_id the
-- level the move has reached (box_id -6: a library level; all 0 before the
-- first level).  Read by the director on first use, so a retirement goes on
-- after a restart.
CREATE TABLE retire_storage (
    loc_id bigint PRIMARY KEY,
    acc_id bigint NOT NULL DEFAULT 0,
    box_id bigint NOT NULL DEFAULT 0,
    req_id bigint NOT NULL DEFAULT 0
);
