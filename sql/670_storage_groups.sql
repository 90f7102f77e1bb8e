-- The operator's storage groups and the web portal's group.
--   storage_groups.ext_group_desc    the group's description, free text
--   var_data.portal_ext_group_id     the storage group of the customers that
--                                    the web portal creates (0: the default
--                                    group)
ALTER TABLE storage_groups ADD COLUMN IF NOT EXISTS ext_group_name text NOT NULL DEFAULT '';
ALTER TABLE storage_groups ADD COLUMN IF NOT EXISTS ext_group_desc text NOT NULL DEFAULT '';
ALTER TABLE var_data       ADD COLUMN IF NOT EXISTS portal_ext_group_id bigint NOT NULL DEFAULT 0;
