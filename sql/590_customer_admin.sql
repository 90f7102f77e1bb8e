-- The customer administration's columns on tables made earlier.
--   sale_groups.web_sid          the sales group's web id: "V" and nine
--                                digits, drawn at random, unique among groups
--   storage_groups.ext_group_name  the storage group's name, shown in the
--                                refusal of a group without locations
ALTER TABLE sale_groups    ADD COLUMN IF NOT EXISTS web_sid        text NOT NULL DEFAULT '';
ALTER TABLE storage_groups ADD COLUMN IF NOT EXISTS ext_group_name text NOT NULL DEFAULT '';

-- What the operator's customer reads and lists show of a customer and its
-- clients.
--   customer.sla_scale, bill_scale2   the SLA credit scale and the second
--                                     billing scale (0: none)
--   customer.bill_expire              end of the billing period (seconds)
--   customer.customer_sid             the customer's SID text
--   customer.zek_scale_id             the archiving billing scale (0: none)
--   qvbox.second_billing_scale, zek_scale_id  as the customer's, per client
--   head_inv.c_account_id ... consolidation  an invoice's customer (id,
--                                     name, number), its sales
--                                     representative and group, and 1 for a
--                                     consolidated invoice of the customer
--   addons.id, qvbox_snum             an add-on row's id and its client
--   bandwidth_schedule                the weekly bandwidth schedules by id
ALTER TABLE customer ADD COLUMN IF NOT EXISTS sla_scale    bigint NOT NULL DEFAULT 0;
ALTER TABLE customer ADD COLUMN IF NOT EXISTS bill_scale2  bigint NOT NULL DEFAULT 0;
ALTER TABLE customer ADD COLUMN IF NOT EXISTS bill_expire  bigint NOT NULL DEFAULT 0;
ALTER TABLE customer ADD COLUMN IF NOT EXISTS customer_sid text   NOT NULL DEFAULT '';
ALTER TABLE customer ADD COLUMN IF NOT EXISTS zek_scale_id bigint NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS second_billing_scale bigint NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS zek_scale_id         bigint NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS c_account_id   bigint  NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS c_company_name text    NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS b_account_num  text    NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS s_rep_id       bigint  NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS s_group_id     bigint  NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS consolidation  integer NOT NULL DEFAULT 0;
ALTER TABLE addons ADD COLUMN IF NOT EXISTS id         bigint NOT NULL DEFAULT 0;
ALTER TABLE addons ADD COLUMN IF NOT EXISTS qvbox_snum text   NOT NULL DEFAULT '';
CREATE TABLE IF NOT EXISTS bandwidth_schedule (
    bw_sched_id bigint NOT NULL UNIQUE,
    name        text   NOT NULL DEFAULT ''
);
