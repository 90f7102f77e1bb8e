-- What the invoice engine reads beyond the tables the billing requests keep,
-- and the mark it sets on a client's last invoice.
--   addons.serial_num        the add-on's serial number, shown on its line
--   addons.effective_date    the day the add-on is billed (the invoice whose
--                            period holds it bills it)
--   addon_items              one row per add-on product: id (addons.id),
--                            price, addon_num (the line's service id),
--                            product_name
--   head_inv.is_final        1 on the final invoice of a deactivated client
--                            (written with the final invoice's text)
ALTER TABLE addons ADD COLUMN IF NOT EXISTS serial_num     text   NOT NULL DEFAULT '';
ALTER TABLE addons ADD COLUMN IF NOT EXISTS effective_date bigint NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS addons_client ON addons (qvbox_snum, effective_date);
CREATE TABLE IF NOT EXISTS addon_items (
    id           bigint           NOT NULL UNIQUE,
    price        double precision NOT NULL DEFAULT 0,
    addon_num    bigint           NOT NULL DEFAULT 0,
    product_name text             NOT NULL DEFAULT ''
);
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS is_final integer NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS head_inv_client ON head_inv (b_qvbox_snum, invoice_num);
CREATE INDEX IF NOT EXISTS connection_log_client_start ON connection_log (qvbox_snum, start_session_time);
-- addch_inv.aid numbers the lines in the order they were written (the line
-- insert names none), so readers list an invoice's lines as it was built.
CREATE SEQUENCE IF NOT EXISTS addch_inv_aid_seq;
SELECT setval('addch_inv_aid_seq', GREATEST((SELECT COALESCE(MAX(aid), 0) FROM addch_inv), 1),
              (SELECT COUNT(*) > 0 FROM addch_inv));
ALTER TABLE addch_inv ALTER COLUMN aid SET DEFAULT nextval('addch_inv_aid_seq');
