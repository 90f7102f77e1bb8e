-- One row per client and daily administration: what the client holds
-- (online_amount, online_files, qv_size) and what its backups brought since
-- the client's previous row (sums of its finished backup sessions in
-- connection_log).  Times in seconds since 1970, amounts in bytes.
CREATE TABLE IF NOT EXISTS storage (
    st_date         bigint           NOT NULL,
    qvbox_snum      text             NOT NULL,
    online_amount   double precision NOT NULL DEFAULT 0,
    online_files    bigint           NOT NULL DEFAULT 0,
    new_amount      double precision NOT NULL DEFAULT 0,
    new_files       bigint           NOT NULL DEFAULT 0,
    transmit_amount double precision NOT NULL DEFAULT 0,
    online_bck      double precision NOT NULL DEFAULT 0,
    backup_files    bigint           NOT NULL DEFAULT 0,
    qv_size         double precision NOT NULL DEFAULT 0,
    actual_time     bigint           NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS storage_client_date ON storage (qvbox_snum, st_date);
