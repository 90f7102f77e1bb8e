-- The archiving billing scales and their price steps, kept by the
-- operators (ZekBillingScale, ZekBillingOption) and the billing link, read
-- by the invoicing.  A client names its scale in qvbox.zek_scale_id (0 none).
--   zek_billing_scale: one row per scale; the key column comes from
--   331_sequence_key_tables.sql (ids from the director's sequence 20).
--     zek_scale_name    the scale's name, unique among the scales
--     invoice_method    0 archived protected size, 1 archived stored size, 2 flat
--     calculate_methon  (so spelt) 0 recorded, 1 average, 2 maximum
--   zek_billing_option: one row per price step of a scale.
--     zek_scale_id      the scale (zek_billing_scale.zek_scale_id)
--     max_amount        MB that base_price covers; the step's key in its scale
--     base_price, extra_price  the price, and the price per unit beyond max_amount
--     extra_price_unit  0 one MB, else one GB
ALTER TABLE zek_billing_scale ADD COLUMN IF NOT EXISTS zek_scale_name   text    NOT NULL DEFAULT '';
ALTER TABLE zek_billing_scale ADD COLUMN IF NOT EXISTS invoice_method   bigint  NOT NULL DEFAULT 0;
ALTER TABLE zek_billing_scale ADD COLUMN IF NOT EXISTS calculate_methon integer NOT NULL DEFAULT 0;
CREATE TABLE IF NOT EXISTS zek_billing_option (
    zek_scale_id     bigint           NOT NULL,
    max_amount       bigint           NOT NULL,
    base_price       double precision NOT NULL DEFAULT 0,
    extra_price      double precision NOT NULL DEFAULT 0,
    extra_price_unit bigint           NOT NULL DEFAULT 0,
    UNIQUE (zek_scale_id, max_amount)
);
