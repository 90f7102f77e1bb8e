-- The director's other stored id sequences: one column each in the one row
-- of qv_sequences (080_qv_sequences.sql), the last id handed out (0 before
-- the first).  The server writes them back when it stops serving as the
-- director and, at each load, raises each above the largest key of its
-- table (331_sequence_key_tables.sql), so a row that lags behind after a
-- crash never hands out a key twice.
--   bloc_id   location_billing.id            charge_id    charges.charge_id
--   rep_id    sale_reps.rep_id               scale_id     billing_scale.scale_id
--   group_id  sale_groups.group_id           slascale_id  sla_credit_scale.slascale_id
--   activity_id  activities and connections  bplan_id     bill_plan.plan_num
--             (connection_log.session_id)    message_id   maintenance_message.message_id
--   cd_id     cdrequests.id                  invoice_id   head_inv.invoice_num
--   disaster_id  process_time.id and         credit_id    qv_credit.credit_id
--             portable_noscale.id            addon_id     addons.addon_id
--   zek_scale_id  zek_billing_scale.zek_scale_id
--   archive_req_id  archive_request.archive_id
--   ext_group_id  storage_groups.ext_group_id
--   lock_sched_id, lock_sched_const_id  lock_schedule, lock_sched_const
--   deltachain_cfg_id  deltachain_config.deltachain_cfg_id
--   drill_id  drill_log.drill_id
ALTER TABLE qv_sequences
    ADD COLUMN IF NOT EXISTS bloc_id             bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS rep_id              bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS group_id            bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS activity_id         bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS cd_id               bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS disaster_id         bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS charge_id           bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS scale_id            bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS slascale_id         bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS bplan_id            bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS message_id          bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS invoice_id          bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS credit_id           bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS addon_id            bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS zek_scale_id        bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS archive_req_id      bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS ext_group_id        bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS lock_sched_id       bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS lock_sched_const_id bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS deltachain_cfg_id   bigint NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS drill_id            bigint NOT NULL DEFAULT 0;
