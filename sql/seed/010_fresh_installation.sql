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
-- The settings an administrator changes through the advanced configuration
-- (which only updates rows): the alert levels of the storage and the
-- memory, how often their alerts repeat, and the storage lock, each with
-- the value the server uses while it has no row.
INSERT INTO qv_config (cfg_id, cfg_value, cfg_name, cfg_constraint, cfg_text) VALUES
    (23, '500', 'StorageWarningLevel', '0 to 10000, hundredths of a percent',
     'Free space of the storage file systems below this gives a warning'),
    (24, '200', 'StorageEmergencyLevel', '0 to 10000, hundredths of a percent',
     'Free space of the storage file systems below this refuses new backups'),
    (25, '50', 'StorageStopLevel', '0 to 10000, hundredths of a percent',
     'Free space of the storage file systems below this stops running backups'),
    (26, '4', 'WarningRepeatHours', 'hours',
     'Time between two warnings of the same kind'),
    (27, '1', 'EmergencyRepeatHours', 'hours',
     'Time between two emergency or critical-status reports of the same kind'),
    (28, '0', 'MemoryWarningLevel', '0 (off) to 10000, hundredths of a percent',
     'Free memory below this gives a warning'),
    (29, '0', 'MemoryEmergencyLevel', '0 (off) to 10000, hundredths of a percent',
     'Free memory below this gives an emergency report'),
    (40, '0', 'StorageLock', '0 or 1',
     'The storage lock thread runs and the lock table is kept in step')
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
