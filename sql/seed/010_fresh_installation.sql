-- The rows of a fresh installation, loaded once after the schema by the
-- installation (and by scripts/run.sh on its first use): the database
-- belongs to database version 234 with English messages, and the runtime
-- upgrades are complete (level 9).
INSERT INTO qv_data (db_number, lang) VALUES (234, 'en');
INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-11, '9');
-- The storage labels are not written yet (the first start writes them).
INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-18, '0') ON CONFLICT (cfg_id) DO NOTHING;
-- The snapshot-storage switch, off: the advanced configuration lists it by
-- its name, and the user tool's snapshot-storage commands look it up so.
INSERT INTO qv_config (cfg_id, cfg_value, cfg_name, cfg_constraint, cfg_text)
    VALUES (79, '0', 'UseSnapshot', '0 or 1', 'Backups, restores and media orders read from a storage snapshot')
    ON CONFLICT (cfg_id) DO NOTHING;
-- The system's settings row: nothing configured yet, the server stopped
-- cleanly.
INSERT INTO var_data (stop_type) VALUES (0);
-- The storage is unlocked and no command waits.
INSERT INTO storage_lock (lock_cmd, lock_status) VALUES (0, 0);
-- No id handed out yet.
INSERT INTO qv_sequences (account_id, box_id, pub_id, loc_id) VALUES (0, 0, 0, 0);
-- The outside login check is not configured.
INSERT INTO soap_config (flags, timeout) VALUES (0, 10);
