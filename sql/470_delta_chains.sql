-- Delta-chain configurations: one chain length per configuration and backup
-- type (the set type); a customer or client names its configuration in
-- deltachain_cfg_id (NULL or 0: none, the system setting applies).
CREATE TABLE deltachain_detail (
    deltachain_cfg_id bigint NOT NULL,
    backup_type       bigint NOT NULL,
    chain_length      bigint NOT NULL,
    PRIMARY KEY (deltachain_cfg_id, backup_type)
);

-- The directories of an application in a backup set (set_id: the set's
-- req_id) that received new delta generations since the set's chains were
-- last optimised; one row per (application, directory).
CREATE TABLE deltachain_change_log (
    account_id bigint NOT NULL,
    box_id     bigint NOT NULL,
    set_id     bigint NOT NULL,
    appl_id    bigint NOT NULL,
    dir_id     bigint NOT NULL,
    PRIMARY KEY (box_id, set_id, appl_id, dir_id)
);
CREATE INDEX deltachain_change_log_set ON deltachain_change_log (account_id, box_id, set_id);

-- The configuration assigned to a customer and to a client (NULL or 0: none).
ALTER TABLE customer ADD COLUMN IF NOT EXISTS deltachain_cfg_id bigint;
ALTER TABLE qvbox    ADD COLUMN IF NOT EXISTS deltachain_cfg_id bigint;

-- When a set's stored data was last validated and its delta chains last
-- optimised (written by those activities; NULL: never).
ALTER TABLE backup_sets ADD COLUMN IF NOT EXISTS last_validation bigint;
ALTER TABLE backup_sets ADD COLUMN IF NOT EXISTS last_delta_fix  bigint;
