-- The customer administration's columns on tables made earlier.
--   sale_groups.web_sid          the sales group's web id: "V" and nine
--                                digits, drawn at random, unique among groups
--   storage_groups.ext_group_name  the storage group's name, shown in the
--                                refusal of a group without locations
ALTER TABLE sale_groups    ADD COLUMN IF NOT EXISTS web_sid        text NOT NULL DEFAULT '';
ALTER TABLE storage_groups ADD COLUMN IF NOT EXISTS ext_group_name text NOT NULL DEFAULT '';
