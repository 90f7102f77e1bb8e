-- What a backup client fetches and reports beside its backups: the
-- customer's branding directory (below the upgrade directory; empty: the
-- "Default" one), the monitoring centres that synchronised with the server
-- (rows older than ten days are dropped when a client asks for them) and
-- which clients each watches (a row with a client id applies to that
-- client, one with only an account id to the account's clients, one with
-- neither to every client), the restores clients report with their reason,
-- the centres' location tracing settings and the clients' reported
-- locations, and the remote-wipe and device-lock orders the centres place
-- with their progress as the client reports it.  The wipe and lock
-- passwords are kept in the stored-secrets coder's text form.
ALTER TABLE customer ADD COLUMN IF NOT EXISTS branding_dir text NOT NULL DEFAULT '';

CREATE TABLE IF NOT EXISTS monitoring_settings (
    noc_id         bigint  NOT NULL,
    noc_guid       text    NOT NULL DEFAULT '',
    noc_addr       text    NOT NULL DEFAULT '',
    noc_sys_id     bigint  NOT NULL DEFAULT 0,
    noc_sys_name   text    NOT NULL DEFAULT '',
    connect_freq   bigint  NOT NULL DEFAULT 0,
    retry_times    integer NOT NULL DEFAULT 0,
    retry_interval integer NOT NULL DEFAULT 0,
    last_sync      bigint  NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS monitoring_clients (
    noc_id    bigint  NOT NULL,
    acc_id    bigint,
    box_id    bigint,
    monitored integer NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS restore_reason (
    id           bigserial PRIMARY KEY,
    box_id       bigint           NOT NULL,
    req_id       bigint           NOT NULL DEFAULT 0,
    act_id       bigint           NOT NULL DEFAULT 0,
    type         bigint           NOT NULL DEFAULT 0,
    req_name     text             NOT NULL DEFAULT '',
    share        text             NOT NULL DEFAULT '',
    restore_type bigint           NOT NULL DEFAULT 0,
    license_type bigint           NOT NULL DEFAULT 0,
    reason       bigint           NOT NULL DEFAULT 0,
    pnum_tot     bigint           NOT NULL DEFAULT 0,
    pnum_res     bigint           NOT NULL DEFAULT 0,
    psize_tot    double precision NOT NULL DEFAULT 0,
    psize_res    double precision NOT NULL DEFAULT 0,
    ssize_res    double precision NOT NULL DEFAULT 0,
    nsize_tot    double precision NOT NULL DEFAULT 0,
    nsize_res    double precision NOT NULL DEFAULT 0,
    tstart       bigint           NOT NULL DEFAULT 0,
    tfinish      bigint           NOT NULL DEFAULT 0,
    status       bigint           NOT NULL DEFAULT 0,
    errors       bigint           NOT NULL DEFAULT 0,
    warnings     bigint           NOT NULL DEFAULT 0,
    flags        bigint           NOT NULL DEFAULT 0,
    tenant_id    bigint           NOT NULL DEFAULT 0,
    tenant_name  text             NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS client_trace_config (
    account_id   bigint,
    noc_id       bigint NOT NULL,
    trace_device bigint NOT NULL DEFAULT 0,
    geo_interval bigint NOT NULL DEFAULT 30
);

CREATE TABLE IF NOT EXISTS client_geo_location (
    id                bigserial PRIMARY KEY,
    noc_id            bigint           NOT NULL,
    box_id            bigint           NOT NULL,
    trace_device      bigint           NOT NULL DEFAULT 0,
    geo_interval      bigint           NOT NULL DEFAULT 30,
    geo_time          bigint           NOT NULL DEFAULT 0,
    geo_type          bigint           NOT NULL DEFAULT 0,
    geo_latitude      double precision NOT NULL DEFAULT 0,
    geo_longitude     double precision NOT NULL DEFAULT 0,
    geo_country       text             NOT NULL DEFAULT '',
    geo_region        text             NOT NULL DEFAULT '',
    geo_city          text             NOT NULL DEFAULT '',
    geo_zipcode       text             NOT NULL DEFAULT '',
    geo_accuracy      bigint           NOT NULL DEFAULT 0,
    geo_computer_name text             NOT NULL DEFAULT '',
    geo_ip_address    text             NOT NULL DEFAULT '',
    status_date       bigint           NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS client_remote_wipe (
    box_id        bigint  NOT NULL,
    remote_wipe   bigint  NOT NULL DEFAULT 0,
    req_time      bigint  NOT NULL DEFAULT 0,
    command       bigint  NOT NULL DEFAULT 0,
    req_id        bigint  NOT NULL DEFAULT 0,
    path          text    NOT NULL DEFAULT '',
    status        bigint  NOT NULL DEFAULT 0,
    status_date   bigint  NOT NULL DEFAULT 0,
    user_name     text    NOT NULL DEFAULT '',
    password      text    NOT NULL DEFAULT '',
    user_from     text    NOT NULL DEFAULT '',
    errors        bigint  NOT NULL DEFAULT 0,
    wipe_end_time bigint  NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS client_lock_config (
    box_id        bigint  NOT NULL,
    lock_device   integer NOT NULL DEFAULT 0,
    lock_password text    NOT NULL DEFAULT '',
    status        bigint  NOT NULL DEFAULT 0,
    status_date   bigint  NOT NULL DEFAULT 0
);
