-- The client columns that an operator's client records carry and that a
-- template client's copy takes over, and the storage groups' names:
--   qvbox.ip_phone              the client's fixed address or telephone number
--   qvbox.clear_date            when the client's state was last cleared
--   qvbox.second_billing_scale  a second billing scale (billing_scale.scale_id; 0 none)
--   qvbox.billing_scale_due     when the billing scale falls due (0 none)
--   qvbox.consolidation         the client's invoice consolidation setting
--   qvbox.zek_scale_id          the client's archiving billing scale (zek_billing_scale; 0 none)
--   billing_scale.to_date       the last day a billing scale applies (0 open)
--   clients_tools.tool_detail   the tools' detail settings as the client last sent them
--   storage_groups.ext_group_name  the storage group's name
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS ip_phone             text    NOT NULL DEFAULT '';
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS clear_date           bigint  NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS second_billing_scale bigint  NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS billing_scale_due    bigint  NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS consolidation        integer NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS zek_scale_id         bigint  NOT NULL DEFAULT 0;
ALTER TABLE billing_scale ADD COLUMN IF NOT EXISTS to_date      bigint  NOT NULL DEFAULT 0;
ALTER TABLE clients_tools ADD COLUMN IF NOT EXISTS tool_detail  bytea;
-- The storage group's name as operators see it.
ALTER TABLE storage_groups ADD COLUMN IF NOT EXISTS ext_group_name text NOT NULL DEFAULT '';
