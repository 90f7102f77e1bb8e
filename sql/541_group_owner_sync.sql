-- The columns that replicated customers and clients are created with, and
-- the keys that keep two servers' simultaneous pushes of one customer or
-- client from both creating it: of two inserts of one number the second
-- fails.  An empty number is no number and stays free of the key.
ALTER TABLE customer ADD COLUMN IF NOT EXISTS rep_id              bigint NOT NULL DEFAULT 0;
ALTER TABLE customer ADD COLUMN IF NOT EXISTS last_invoice        bigint NOT NULL DEFAULT 0;
-- names a location row whose location_billing_id names the billing row
ALTER TABLE customer ADD COLUMN IF NOT EXISTS billing_location_id bigint NOT NULL DEFAULT 0;
ALTER TABLE customer ADD COLUMN IF NOT EXISTS bill_scale1         bigint NOT NULL DEFAULT 0;

ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS connect_type        integer NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS last_invoice        bigint  NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS activation_date     bigint  NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS billing_location_id bigint  NOT NULL DEFAULT 0;

-- The billing details of a location (location.location_billing_id).
ALTER TABLE location_billing ADD COLUMN IF NOT EXISTS po_num       text    NOT NULL DEFAULT '';
ALTER TABLE location_billing ADD COLUMN IF NOT EXISTS billing_plan bigint  NOT NULL DEFAULT 0;
ALTER TABLE location_billing ADD COLUMN IF NOT EXISTS bank_name    text    NOT NULL DEFAULT '';
ALTER TABLE location_billing ADD COLUMN IF NOT EXISTS bank_account text    NOT NULL DEFAULT '';
ALTER TABLE location_billing ADD COLUMN IF NOT EXISTS tax1         integer NOT NULL DEFAULT 0;
ALTER TABLE location_billing ADD COLUMN IF NOT EXISTS tax2         integer NOT NULL DEFAULT 0;
ALTER TABLE location_billing ADD COLUMN IF NOT EXISTS contact      text    NOT NULL DEFAULT '';
ALTER TABLE location_billing ADD COLUMN IF NOT EXISTS bill_on      integer NOT NULL DEFAULT 0;

-- The sales representatives a new customer is given the first of.
ALTER TABLE sale_reps ADD COLUMN IF NOT EXISTS name text NOT NULL DEFAULT '';

CREATE UNIQUE INDEX IF NOT EXISTS customer_account_num_key ON customer (account_num) WHERE account_num <> '';
CREATE UNIQUE INDEX IF NOT EXISTS qvbox_qvbox_snum_key ON qvbox (qvbox_snum) WHERE qvbox_snum <> '';
