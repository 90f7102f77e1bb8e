-- The archiving server this server is registered with: zek_server
-- (300_bandwidth.sql) gains the registration's address and login.  The
-- operators' registration writes the row; the archiving link reads the row
-- whose zekactive is 1 whenever it connects.
--   zek_ip    the archiving server's host name or address
--   zek_port  its port; below 1: not registered
--   sys_id    this server's system number at the archiving server; below 1:
--             not registered
--   cookie    the 16 bytes that identify this registration at the archiving
--             server (its login secret); never shown or logged
ALTER TABLE zek_server ADD COLUMN IF NOT EXISTS zek_ip   text    NOT NULL DEFAULT '';
ALTER TABLE zek_server ADD COLUMN IF NOT EXISTS zek_port integer NOT NULL DEFAULT 0;
ALTER TABLE zek_server ADD COLUMN IF NOT EXISTS sys_id   bigint  NOT NULL DEFAULT 0;
ALTER TABLE zek_server ADD COLUMN IF NOT EXISTS cookie   bytea;
