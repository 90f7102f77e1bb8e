-- The sales groups' own columns and the representatives' in-house flag, as
-- the operator's and the billing link's sale-group and representative
-- requests keep them (one sale_groups row per group, one sale_reps row per
-- representative; ids from the director's sequences 7 and 6).
--   sale_groups.addr1, addr2, city  the group's company address
--   sale_groups.prov_state          province or state code
--   sale_groups.postal_zip          postal code
--   sale_groups.country             country code (countries.country_code)
--   sale_groups.phone, fax          telephone and fax numbers
--   sale_groups.contact             the contact person
--   sale_groups.email_addr          the group's e-mail address
--   sale_groups.scale_id            the group's billing scale (billing_scale.scale_id; 0 none)
--   sale_groups.flag                the group's flags, stored as received
--   sale_groups.branding            the branding folder's name; empty: the default branding
--   sale_reps.sales_flag            1: the group's in-house representative, made with the group; 0 any other
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS addr1      text    NOT NULL DEFAULT '';
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS addr2      text    NOT NULL DEFAULT '';
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS city       text    NOT NULL DEFAULT '';
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS prov_state text    NOT NULL DEFAULT '';
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS postal_zip text    NOT NULL DEFAULT '';
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS country    text    NOT NULL DEFAULT '';
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS phone      text    NOT NULL DEFAULT '';
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS fax        text    NOT NULL DEFAULT '';
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS contact    text    NOT NULL DEFAULT '';
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS email_addr text    NOT NULL DEFAULT '';
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS scale_id   bigint  NOT NULL DEFAULT 0;
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS flag       bigint  NOT NULL DEFAULT 0;
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS branding   text    NOT NULL DEFAULT '';
ALTER TABLE sale_reps   ADD COLUMN IF NOT EXISTS sales_flag integer NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS sale_reps_group_id ON sale_reps (group_id);
