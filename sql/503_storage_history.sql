-- The storage history of the clients, for billing and reports: snapshots of
-- a client's qvbox_size figures (one row per client and record time) and,
-- beside each, of its sets' qvset_size figures.  A month's final figures are
-- stored at the month's last second.  The unique keys keep one snapshot per
-- record time when billing and the periodic sampling record at once.
-- Sizes in bytes, times in seconds since 1970.
CREATE TABLE storage_history (
    box_id             bigint NOT NULL,
    record_time        bigint NOT NULL,
    protected_size     double precision NOT NULL DEFAULT 0,
    stored_size        double precision NOT NULL DEFAULT 0,
    protected_size_avg double precision NOT NULL DEFAULT 0,
    stored_size_avg    double precision NOT NULL DEFAULT 0,
    protected_size_max double precision NOT NULL DEFAULT 0,
    stored_size_max    double precision NOT NULL DEFAULT 0,
    zek_prot_size      double precision NOT NULL DEFAULT 0,
    zek_qv_size        double precision NOT NULL DEFAULT 0,
    zek_prot_size_max  double precision NOT NULL DEFAULT 0,
    zek_qv_size_max    double precision NOT NULL DEFAULT 0,
    zek_prot_size_avg  double precision NOT NULL DEFAULT 0,
    zek_qv_size_avg    double precision NOT NULL DEFAULT 0,
    native_size        double precision NOT NULL DEFAULT 0,
    native_max         double precision NOT NULL DEFAULT 0,
    native_avg         double precision NOT NULL DEFAULT 0,
    local_prot_size    double precision NOT NULL DEFAULT 0,
    local_stored_size  double precision NOT NULL DEFAULT 0,
    local_native_size  double precision NOT NULL DEFAULT 0,
    vm_rep_count_used  integer,
    vm_rep_native_size double precision,
    UNIQUE (box_id, record_time)
);
CREATE TABLE bset_storage_history (
    box_id         bigint NOT NULL,
    req_id         bigint NOT NULL,
    record_time    bigint NOT NULL,
    protected_size double precision NOT NULL DEFAULT 0,
    stored_size    double precision NOT NULL DEFAULT 0,
    native_size    double precision NOT NULL DEFAULT 0,
    zek_prot_size  double precision NOT NULL DEFAULT 0,
    zek_qv_size    double precision NOT NULL DEFAULT 0,
    UNIQUE (box_id, req_id, record_time)
);
