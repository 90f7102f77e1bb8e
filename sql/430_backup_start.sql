-- What a backup start records besides the set's row in backup_sets: the
-- set's entry in the group healing queue (one per client and set: a start
-- enters a set that is not queued with priority 0).
ALTER TABLE qvset_healing
    ADD COLUMN box_id            bigint NOT NULL DEFAULT 0,
    ADD COLUMN req_id            bigint NOT NULL DEFAULT 0,
    ADD COLUMN priority          bigint NOT NULL DEFAULT 0,
    ADD COLUMN original_priority bigint NOT NULL DEFAULT 0;
CREATE INDEX qvset_healing_set ON qvset_healing (box_id, req_id);
