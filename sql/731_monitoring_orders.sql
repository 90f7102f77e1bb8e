-- The monitoring centres' rows of tracing settings and of wipe and lock
-- orders, each held per centre (noc_id, monitoring_settings) and client
-- (or account): every row gets a key of its own (id), which a centre's
-- synchronisation updates or deletes by, and the order tables the centre
-- the row belongs to.  Rows there before a centre owned them belong to
-- none (noc_id 0) and are removed by no centre's synchronisation.
--   client_trace_config.id   key of a centre's setting for one account
--                            (account_id NULL: the centre's default)
--   client_remote_wipe.id, client_remote_wipe.noc_id   key, owning centre
--   client_lock_config.id, client_lock_config.noc_id   key, owning centre
-- The orders' password columns hold the stored-secret form
-- (api/encryptedvalue.h) or are empty.
ALTER TABLE client_trace_config ADD COLUMN IF NOT EXISTS id bigserial;
ALTER TABLE client_remote_wipe ADD COLUMN IF NOT EXISTS id bigserial;
ALTER TABLE client_remote_wipe ADD COLUMN IF NOT EXISTS noc_id bigint NOT NULL DEFAULT 0;
ALTER TABLE client_lock_config ADD COLUMN IF NOT EXISTS id bigserial;
ALTER TABLE client_lock_config ADD COLUMN IF NOT EXISTS noc_id bigint NOT NULL DEFAULT 0;
-- A centre's rows are read and replaced by its noc_id.
CREATE INDEX IF NOT EXISTS client_geo_location_noc ON client_geo_location (noc_id);
CREATE INDEX IF NOT EXISTS client_trace_config_noc ON client_trace_config (noc_id);
CREATE INDEX IF NOT EXISTS client_remote_wipe_noc ON client_remote_wipe (noc_id);
CREATE INDEX IF NOT EXISTS client_lock_config_noc ON client_lock_config (noc_id);
