-- Row ids of the service-level history, so that the billing service can
-- pull the intervals after the last one it holds (TovSLAHistory):
--   idx_id  rises with each interval written; existing rows are numbered
--           in the order the table holds them.
ALTER TABLE slahistory ADD COLUMN IF NOT EXISTS idx_id bigserial;
CREATE UNIQUE INDEX IF NOT EXISTS slahistory_idx_id ON slahistory (idx_id);
