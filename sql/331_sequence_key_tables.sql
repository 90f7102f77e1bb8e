-- The key columns of the tables whose keys come from the director's id
-- sequences (330_qv_sequences_kinds.sql) and that no other area has made
-- yet; each area adds its other columns.  The largest key of each seeds its
-- sequence when the director loads.
CREATE TABLE IF NOT EXISTS location_billing    (id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS sale_reps           (rep_id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS sale_groups         (group_id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS portable_noscale    (id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS charges             (charge_id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS billing_scale       (scale_id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS sla_credit_scale    (slascale_id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS bill_plan           (plan_num bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS maintenance_message (message_id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS head_inv            (invoice_num bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS qv_credit           (credit_id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS addons              (addon_id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS zek_billing_scale   (zek_scale_id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS storage_groups      (ext_group_id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS deltachain_config   (deltachain_cfg_id bigint NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS drill_log           (drill_id bigint NOT NULL UNIQUE);
-- The request tables of 210_request_states.sql and 215_process_time.sql get
-- their keys (0 on rows made before).
ALTER TABLE cdrequests      ADD COLUMN IF NOT EXISTS id         bigint NOT NULL DEFAULT 0;
ALTER TABLE process_time    ADD COLUMN IF NOT EXISTS id         bigint NOT NULL DEFAULT 0;
ALTER TABLE archive_request ADD COLUMN IF NOT EXISTS archive_id bigint NOT NULL DEFAULT 0;
