-- The billing catalogue the operators keep: charge items with dated prices,
-- the business parameters, the sales groups' commission rates.  Written by
-- the operator and billing-link requests (always audited), read by the
-- invoice run and the reports.
--
--   charge_items.id            the row's id, drawn from charge_items_id_seq
--                              when an insert names none (one item number
--                              has a row per effective date)
--   sale_groups.stype          the group's commission type, copied into each
--                              rate added for the group
--   business_parms             one parameter set per effective date: the
--                              group and broker commissions, two tax rates,
--                              whether a connection is charged for; parm_id
--                              drawn from business_parms_parm_id_seq
--   group_commission           one rate per sales group and effective date
--                              (the first second of a local month): the
--                              commission, its type (stype) and the operator
--                              who added it (last_user)
CREATE SEQUENCE IF NOT EXISTS charge_items_id_seq;
SELECT setval('charge_items_id_seq', GREATEST((SELECT COALESCE(MAX(id), 0) FROM charge_items), 1),
              (SELECT COUNT(*) > 0 FROM charge_items));
ALTER TABLE charge_items ALTER COLUMN id SET DEFAULT nextval('charge_items_id_seq');
CREATE INDEX IF NOT EXISTS charge_items_item_date ON charge_items (item_num, effective_date);
CREATE INDEX IF NOT EXISTS charges_client ON charges (qvbox_snum, effective_date);

ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS stype integer NOT NULL DEFAULT 0;

CREATE SEQUENCE IF NOT EXISTS business_parms_parm_id_seq;
CREATE TABLE IF NOT EXISTS business_parms (
    parm_id              bigint           NOT NULL DEFAULT nextval('business_parms_parm_id_seq') UNIQUE,
    effective_date       bigint           NOT NULL DEFAULT 0,
    group_commission     double precision NOT NULL DEFAULT 0,
    broker_commission    double precision NOT NULL DEFAULT 0,
    tax1                 double precision NOT NULL DEFAULT 0,
    tax2                 double precision NOT NULL DEFAULT 0,
    no_connection_charge integer          NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS group_commission (
    group_id       bigint           NOT NULL,
    effective_date bigint           NOT NULL DEFAULT 0,
    commission     double precision NOT NULL DEFAULT 0,
    stype          integer          NOT NULL DEFAULT 0,
    last_user      text             NOT NULL DEFAULT '',
    UNIQUE (group_id, effective_date)
);
