-- The archiving server registrations (zek_server, begun in
-- 300_bandwidth.sql): one row per archiving server this server has
-- registered with, written by the operator's archiver registration and
-- registration status requests, read by the archiving link whenever it
-- connects and by the bandwidth manager.  At most one row is active.
--   srvid        the row's own number (audit remarks name it)
--   zek_ip       host name or address of the archiving server
--   zek_port     its port
--   sys_id       the system id this server logs in with
--   cookie       the 16 bytes that identify the registration at the
--                archiving server; drawn from the secure random source for
--                a new registration, never sent to a console
--   zekactive    1 for the active registration, 0 for an ended one
--   bw_sched_id  the link's throttle schedule; NULL (or below 1) none
ALTER TABLE zek_server ADD COLUMN IF NOT EXISTS srvid    bigserial;
ALTER TABLE zek_server ADD COLUMN IF NOT EXISTS zek_ip   text    NOT NULL DEFAULT '';
ALTER TABLE zek_server ADD COLUMN IF NOT EXISTS zek_port integer NOT NULL DEFAULT 0;
ALTER TABLE zek_server ADD COLUMN IF NOT EXISTS sys_id   bigint  NOT NULL DEFAULT 0;
ALTER TABLE zek_server ADD COLUMN IF NOT EXISTS cookie   bytea;
ALTER TABLE zek_server ALTER COLUMN bw_sched_id DROP NOT NULL;
