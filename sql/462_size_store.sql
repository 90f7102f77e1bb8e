-- What the size accounting store writes beside the stored and protected
-- sizes: each client's native size with its maximum, average and update
-- time, and the figures of the archive tier (zek_*) that other parts of the
-- system keep in the same rows.  Sizes in bytes, times in seconds since 1970.
ALTER TABLE qvbox_size ADD COLUMN native_size       double precision NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN native_max        double precision NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN native_avg        double precision NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN native_upd_time   bigint           NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN zek_update_time   bigint           NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN zek_prot_size     double precision NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN zek_qv_size       double precision NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN zek_prot_size_max double precision NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN zek_qv_size_max   double precision NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN zek_prot_size_avg double precision NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN zek_qv_size_avg   double precision NOT NULL DEFAULT 0;
ALTER TABLE qvset_size ADD COLUMN zek_prot_size     double precision NOT NULL DEFAULT 0;
ALTER TABLE qvset_size ADD COLUMN zek_qv_size       double precision NOT NULL DEFAULT 0;

-- One pending daily-administration request per backup set (set_id of
-- backup_sets): the flags the set's next administration run handles (0x40000:
-- recount the set's sizes) and when the request was first made.
CREATE TABLE qvset_sysadmin_req (
    set_id       bigint NOT NULL PRIMARY KEY,
    flags        bigint NOT NULL DEFAULT 0,
    request_time bigint NOT NULL DEFAULT 0
);
