-- The standby virtual machines kept up to date from backup sets of virtual
-- machines (set types 24, 29 and 32).  vuv_vbs: one row per backup set
-- configured for standby machines (flags 2: configured, 4: propagated;
-- poweronprio_delay in seconds between power-on priority groups).
-- vuv_machines: the set's standby machines (the row with dir_id 0 and an
-- empty name is the set's default target; last_gen the stored generation
-- the standby machine holds).  vuv_disks: each machine's disks (file_id 0
-- is the set's default datastore; last_gen the generation the disk holds).
-- A deletion session removes the vuv_disks rows of the generations it
-- deletes from such a set.
CREATE TABLE vuv_vbs (
    vbs_id            serial  PRIMARY KEY,
    acc_id            bigint  NOT NULL DEFAULT 0,
    box_id            bigint  NOT NULL DEFAULT 0,
    req_id            bigint  NOT NULL DEFAULT 0,
    set_id            bigint  NOT NULL DEFAULT 0,
    flags             integer NOT NULL DEFAULT 0,
    poweronprio_delay integer NOT NULL DEFAULT 60
);
CREATE INDEX vuv_vbs_set ON vuv_vbs (box_id, req_id);

CREATE TABLE vuv_machines (
    vm_id            serial  PRIMARY KEY,
    vbs_id           integer NOT NULL DEFAULT 0,
    vuv_id           integer NOT NULL DEFAULT 0,
    esx_id           integer NOT NULL DEFAULT 0,
    appl_id          bigint  NOT NULL DEFAULT 0,
    dir_id           bigint  NOT NULL DEFAULT 0,
    config_id        bigint  NOT NULL DEFAULT 0,
    datacenter       text    NOT NULL DEFAULT '',
    host             text    NOT NULL DEFAULT '',
    folder           text    NOT NULL DEFAULT '',
    name             text    NOT NULL DEFAULT '',
    flags            bigint  NOT NULL DEFAULT 0,
    poweron_priority integer NOT NULL DEFAULT 0,
    last_gen         bigint  NOT NULL DEFAULT 0
);
CREATE INDEX vuv_machines_vbs ON vuv_machines (vbs_id);

CREATE TABLE vuv_disks (
    disk_id   serial  PRIMARY KEY,
    vm_id     integer NOT NULL DEFAULT 0,
    file_id   bigint  NOT NULL DEFAULT 0,
    datastore text    NOT NULL DEFAULT '',
    name      text    NOT NULL DEFAULT '',
    disk_key  bigint  NOT NULL DEFAULT 0,
    last_gen  bigint  NOT NULL DEFAULT 0,
    change_id text    NOT NULL DEFAULT ''
);
CREATE INDEX vuv_disks_vm ON vuv_disks (vm_id);
