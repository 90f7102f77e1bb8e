-- The columns of the media orders (cdrequests, made by
-- 210_request_states.sql with its state and client, keyed by
-- 331_sequence_key_tables.sql, its set added by 350_persistent_locks.sql):
-- who ordered what on which media, the order's times as local-time texts
-- ("%m/%d/%Y %H:%M:%S"; "00/00/0000 00:00:00" until produced), its price
-- and, once the media work has run, the disks, files and bytes written,
-- the node and buffer directory it was written to and its finish time
-- (seconds since 1970).
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS username            text             NOT NULL DEFAULT '';
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS accountid           bigint           NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS accountnum          text             NOT NULL DEFAULT '';
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS qvboxnumber         text             NOT NULL DEFAULT '';
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS settype             integer          NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS bsetname            text             NOT NULL DEFAULT '';
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS receivedtime        text             NOT NULL DEFAULT '';
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS producetime         text             NOT NULL DEFAULT '';
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS price               double precision NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS disknums            integer          NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS media               text             NOT NULL DEFAULT '';
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS options             bigint           NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS mailing             text             NOT NULL DEFAULT '';
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS telephone           text             NOT NULL DEFAULT '';
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS person              text             NOT NULL DEFAULT '';
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS numfiles            bigint           NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS fbytes              double precision NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS vbytes              double precision NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS failedfiles         bigint           NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS writing_time_in_min double precision NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS buf_dir             text             NOT NULL DEFAULT '';
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS cluster_id          integer          NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS copies              integer          NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS unitprice           double precision NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS fixedprice          double precision NOT NULL DEFAULT 0;
ALTER TABLE cdrequests ADD COLUMN IF NOT EXISTS requestfinishtime   bigint;
CREATE INDEX IF NOT EXISTS cdrequests_id ON cdrequests (id);
CREATE INDEX IF NOT EXISTS cdrequests_set ON cdrequests (boxid, setid);
