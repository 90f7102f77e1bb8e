-- The sales side of the additional-charges report (the operator's
-- AdditionalChargesReport, read only): which sales group a sales
-- representative belongs to and a sales group's company name.  Written by
-- the billing administration.
--   sale_reps.group_id        the representative's sales group (sale_groups.group_id; 0 none)
--   sale_groups.company_name  the group's company name, shown in the report
ALTER TABLE sale_reps ADD COLUMN IF NOT EXISTS group_id bigint NOT NULL DEFAULT 0;
ALTER TABLE sale_groups ADD COLUMN IF NOT EXISTS company_name text NOT NULL DEFAULT '';
