-- The archiving server registrations (zek_server: 300_bandwidth.sql, the
-- registration's address and login 686_zek_server.sql) as the operator's
-- registration and registration status requests keep them: one row per
-- archiving server this server has registered with, at most one active.
--   srvid        the row's own number (audit remarks name it)
--   bw_sched_id  the link's throttle schedule; NULL (or below 1) none
ALTER TABLE zek_server ADD COLUMN IF NOT EXISTS srvid bigserial;
ALTER TABLE zek_server ALTER COLUMN bw_sched_id DROP NOT NULL;
