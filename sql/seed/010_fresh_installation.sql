-- The rows of a fresh installation, loaded once after the schema by the
-- installation (and by scripts/run.sh on its first use): the database
-- belongs to database version 234 with English messages, and the runtime
-- upgrades are complete (level 8).
INSERT INTO qv_data (db_number, lang) VALUES (234, 'en');
INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-11, '8');
-- The storage labels are not written yet (the first start writes them).
INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-18, '0') ON CONFLICT (cfg_id) DO NOTHING;
