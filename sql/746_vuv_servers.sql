-- The remote standby-VM servers and the virtual-machine hosts they drive.
-- vuv_servers: one row per standby-VM server the operators registered
-- (addr and port of its listener; vuv_type its kind).  vuv_esx: one row per
-- host (addr, the account username on it, psw that account's password in
-- the stored-secret form, never in clear; type the kind of host).  The
-- operator requests write both; the standby-VM link reads them.
CREATE TABLE IF NOT EXISTS vuv_servers (
    server_id   serial  PRIMARY KEY,
    name        text    NOT NULL DEFAULT '',
    description text    NOT NULL DEFAULT '',
    addr        text    NOT NULL DEFAULT '',
    port        integer NOT NULL DEFAULT 0,
    vuv_type    integer NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS vuv_esx (
    esx_id   serial  PRIMARY KEY,
    addr     text    NOT NULL DEFAULT '',
    username text    NOT NULL DEFAULT '',
    psw      text    NOT NULL DEFAULT '',
    type     bigint  NOT NULL DEFAULT 0
);
