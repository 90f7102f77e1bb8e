-- The storage arrays behind the storage locations, read by the storage
-- snapshot code and the operator's storage-volume requests; written by the
-- installation and the operator.
--
-- storage_filer: one row per filer, an array or host that holds volumes
-- and makes snapshots of them.
--   filer_id      the filer's id
--   filer_type    the kind: 1 NetApp, 21 NetApp cluster, 2 Symantec,
--                 3 EMC VNX, 4 FreeBSD ZFS, 5 Oracle ZFS, 100 generic
--                 storage; a row of any other type is not used
--   filer_addr    the array's address
--   filer_param1  plug-in kinds: the user name; Symantec: a further script
--                 argument; generic: unused
--   filer_param2  plug-in kinds: the password as a stored secret
--                 ("aes-256-cbc$" + hex, never in clear); script kinds: the
--                 create script, a name in the snapshot script directory
--   filer_param3  script kinds: the delete script, the same way
--   filer_flag    NetApp and EMC VNX: bit 0 the connection flag
--   filer_port    NetApp and EMC VNX: the array's port
CREATE TABLE storage_filer (
    filer_id     serial  PRIMARY KEY,
    filer_type   integer NOT NULL,
    filer_addr   text    NOT NULL DEFAULT '',
    filer_param1 text    NOT NULL DEFAULT '',
    filer_param2 text    NOT NULL DEFAULT '',
    filer_param3 text    NOT NULL DEFAULT '',
    filer_flag   integer NOT NULL DEFAULT 0,
    filer_port   integer NOT NULL DEFAULT 0
);

-- storage_volume: one row per volume of a filer that holds storage
-- locations.
--   vol_id     the volume's id (storage_locations.vol_id)
--   filer_id   its filer (storage_filer.filer_id)
--   vol_name   the name the array knows it by (EMC VNX: the share)
--   vol_path   where the server sees the volume; its locations lie below
--   snap_path  where the server sees the volume's snapshots
CREATE TABLE storage_volume (
    vol_id    serial  PRIMARY KEY,
    filer_id  integer NOT NULL,
    vol_name  text    NOT NULL,
    vol_path  text    NOT NULL,
    snap_path text    NOT NULL DEFAULT ''
);

-- storage_locations.vol_id: the storage_volume row whose volume holds the
-- location; NULL when it lies on none (it then cannot be read from a
-- storage snapshot).
ALTER TABLE storage_locations ADD COLUMN vol_id integer;
