-- The rest of the location billing details and of the two company
-- addresses that the operators' location requests read and write.
--   location_billing.exp_date    when the bank card expires (seconds since 1970, 0 none)
--   location_billing.bank_addr   the bank's address
--   location_billing.tax1_exemp  the exemption number of the first tax
--   location_billing.tax2_exemp  the exemption number of the second tax
--   var_data.contact             the service provider's contact person
--   qv_data.*                    the company data shipped with the
--                                installation, read only by the server
ALTER TABLE location_billing ADD COLUMN IF NOT EXISTS exp_date   bigint NOT NULL DEFAULT 0;
ALTER TABLE location_billing ADD COLUMN IF NOT EXISTS bank_addr  text   NOT NULL DEFAULT '';
ALTER TABLE location_billing ADD COLUMN IF NOT EXISTS tax1_exemp text   NOT NULL DEFAULT '';
ALTER TABLE location_billing ADD COLUMN IF NOT EXISTS tax2_exemp text   NOT NULL DEFAULT '';

ALTER TABLE var_data ADD COLUMN IF NOT EXISTS contact text NOT NULL DEFAULT '';

ALTER TABLE qv_data ADD COLUMN IF NOT EXISTS company_name text NOT NULL DEFAULT '';
ALTER TABLE qv_data ADD COLUMN IF NOT EXISTS contact      text NOT NULL DEFAULT '';
ALTER TABLE qv_data ADD COLUMN IF NOT EXISTS addr1        text NOT NULL DEFAULT '';
ALTER TABLE qv_data ADD COLUMN IF NOT EXISTS addr2        text NOT NULL DEFAULT '';
ALTER TABLE qv_data ADD COLUMN IF NOT EXISTS city         text NOT NULL DEFAULT '';
ALTER TABLE qv_data ADD COLUMN IF NOT EXISTS prov_state   text NOT NULL DEFAULT '';
ALTER TABLE qv_data ADD COLUMN IF NOT EXISTS postal_zip   text NOT NULL DEFAULT '';
ALTER TABLE qv_data ADD COLUMN IF NOT EXISTS country      text NOT NULL DEFAULT '';
ALTER TABLE qv_data ADD COLUMN IF NOT EXISTS phone        text NOT NULL DEFAULT '';
ALTER TABLE qv_data ADD COLUMN IF NOT EXISTS fax          text NOT NULL DEFAULT '';
ALTER TABLE qv_data ADD COLUMN IF NOT EXISTS email_addr   text NOT NULL DEFAULT '';
