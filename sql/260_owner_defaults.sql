-- The rows every new customer and client gets beside its own row (their
-- areas add the other columns).  Times in seconds since 1970.
--   customer_quota        a customer's storage quota and its warning and
--                         stop levels (percent), for itself and as the
--                         default of its clients (box_*); units: 1 MB, 2 GB
--   qvbox_quota           a client's storage quota and levels
--   qvbox_size            a client's stored and protected sizes with their
--                         averages and maxima
--   storage_his_settings  how often (interval, minutes) and how long
--                         (keeplog, months) storage history is recorded; the
--                         row 0/0 is the system default, cust_id/0 a
--                         customer's, cust_id/box_id a client's
--   qvbox_cluster         the cluster node a client is served by (0: any)
--   qvbox_address         the address ranges a client may connect from
CREATE TABLE customer_quota (
    account_id         bigint  NOT NULL UNIQUE,
    flag               integer NOT NULL DEFAULT 0,
    quota              double precision NOT NULL DEFAULT 0,
    quota_unit         integer NOT NULL DEFAULT 2,
    method             integer NOT NULL DEFAULT 0,
    warning_level1     integer NOT NULL DEFAULT 75,
    warning_level2     integer NOT NULL DEFAULT 85,
    warning_level3     integer NOT NULL DEFAULT 95,
    stop_level         integer NOT NULL DEFAULT 10,
    box_quota          double precision NOT NULL DEFAULT 0,
    box_quota_unit     integer NOT NULL DEFAULT 2,
    box_method         integer NOT NULL DEFAULT 0,
    box_warning_level1 integer NOT NULL DEFAULT 75,
    box_warning_level2 integer NOT NULL DEFAULT 85,
    box_warning_level3 integer NOT NULL DEFAULT 95,
    box_stop_level     integer NOT NULL DEFAULT 10,
    last_warning_level integer NOT NULL DEFAULT 0,
    last_warning_time  bigint  NOT NULL DEFAULT 0
);
CREATE TABLE qvbox_quota (
    box_id             bigint  NOT NULL UNIQUE,
    quota              double precision NOT NULL DEFAULT 0,
    quota_unit         integer NOT NULL DEFAULT 1,
    method             integer NOT NULL DEFAULT 0,
    warning_level1     integer NOT NULL DEFAULT 75,
    warning_level2     integer NOT NULL DEFAULT 85,
    warning_level3     integer NOT NULL DEFAULT 95,
    stop_level         integer NOT NULL DEFAULT 10,
    flag               integer NOT NULL DEFAULT 0,
    account_id         bigint  NOT NULL DEFAULT 0,
    last_warning_level integer NOT NULL DEFAULT 0,
    last_warning_time  bigint  NOT NULL DEFAULT 0
);
CREATE TABLE qvbox_size (
    box_id           bigint NOT NULL UNIQUE,
    qv_size          double precision NOT NULL DEFAULT 0,
    prot_size        double precision NOT NULL DEFAULT 0,
    lib_size         double precision NOT NULL DEFAULT 0,
    reset_time       bigint NOT NULL DEFAULT 0,
    prot_update_time bigint NOT NULL DEFAULT 0,
    qv_update_time   bigint NOT NULL DEFAULT 0,
    prot_avg         double precision NOT NULL DEFAULT 0,
    qv_avg           double precision NOT NULL DEFAULT 0,
    prot_max         double precision NOT NULL DEFAULT 0,
    qv_max           double precision NOT NULL DEFAULT 0
);
CREATE TABLE storage_his_settings (
    cust_id  bigint  NOT NULL DEFAULT 0,
    box_id   bigint  NOT NULL DEFAULT 0,
    interval integer NOT NULL DEFAULT 1440,
    keeplog  integer NOT NULL DEFAULT 3
);
CREATE TABLE qvbox_cluster (
    box_id         bigint  NOT NULL,
    box_cluster_id integer NOT NULL DEFAULT 0
);
CREATE TABLE qvbox_address (
    box_id    bigint NOT NULL,
    from_addr text   NOT NULL DEFAULT '',
    to_addr   text   NOT NULL DEFAULT ''
);
