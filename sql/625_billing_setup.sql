-- The operators' billing set-up: the columns the bandwidth schedules, the
-- billing scales and the billing plans lack in the earlier areas.  Written
-- by the operator requests of qvsystem/operator/billing/, read by the
-- bandwidth manager and the invoice engine.
--   bandwidth_schedule.bw_sched_id  given by the database when a row is
--                                   inserted without one (or with 0 or
--                                   less): above every id in use and every
--                                   id inserted before, so a deleted
--                                   schedule's id (whose entries stay) is
--                                   never given again
--   billing_scale.from_date         the first day the scale applies (seconds)
--   billing_scale.calculate_method  how the scale's price is worked out
--   bill_plan                       the invoicing party of a plan: its
--                                   company, address and contact under the
--                                   plan number (plan_num) and a plan name
--                                   (plan_name, one per plan)
CREATE SEQUENCE IF NOT EXISTS bandwidth_schedule_ids;
CREATE OR REPLACE FUNCTION bandwidth_schedule_new_id() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.bw_sched_id IS NULL OR NEW.bw_sched_id <= 0 THEN
        NEW.bw_sched_id := greatest(nextval('bandwidth_schedule_ids'),
                                    (SELECT coalesce(max(bw_sched_id), 0) + 1 FROM bandwidth_schedule));
    END IF;
    -- An id given by the writer counts as handed out too.
    IF NEW.bw_sched_id > (SELECT last_value FROM bandwidth_schedule_ids) THEN
        PERFORM setval('bandwidth_schedule_ids', NEW.bw_sched_id);
    END IF;
    RETURN NEW;
END $$;
DROP TRIGGER IF EXISTS bandwidth_schedule_new_id ON bandwidth_schedule;
CREATE TRIGGER bandwidth_schedule_new_id BEFORE INSERT ON bandwidth_schedule
    FOR EACH ROW EXECUTE FUNCTION bandwidth_schedule_new_id();
CREATE INDEX IF NOT EXISTS bandwidth_schedule_name ON bandwidth_schedule (name);
CREATE INDEX IF NOT EXISTS bandwidth_schedule_details_id ON bandwidth_schedule_details (bw_sched_id);
CREATE INDEX IF NOT EXISTS bandwidth_box ON bandwidth (cust_id, box_id);

ALTER TABLE billing_scale ADD COLUMN IF NOT EXISTS from_date        bigint  NOT NULL DEFAULT 0;
ALTER TABLE billing_scale ADD COLUMN IF NOT EXISTS calculate_method integer NOT NULL DEFAULT 0;

ALTER TABLE bill_plan ADD COLUMN IF NOT EXISTS company_name text NOT NULL DEFAULT '';
ALTER TABLE bill_plan ADD COLUMN IF NOT EXISTS addr1        text NOT NULL DEFAULT '';
ALTER TABLE bill_plan ADD COLUMN IF NOT EXISTS addr2        text NOT NULL DEFAULT '';
ALTER TABLE bill_plan ADD COLUMN IF NOT EXISTS city         text NOT NULL DEFAULT '';
ALTER TABLE bill_plan ADD COLUMN IF NOT EXISTS prov_state   text NOT NULL DEFAULT '';
ALTER TABLE bill_plan ADD COLUMN IF NOT EXISTS postal_zip   text NOT NULL DEFAULT '';
ALTER TABLE bill_plan ADD COLUMN IF NOT EXISTS country      text NOT NULL DEFAULT '';
ALTER TABLE bill_plan ADD COLUMN IF NOT EXISTS phone        text NOT NULL DEFAULT '';
ALTER TABLE bill_plan ADD COLUMN IF NOT EXISTS fax          text NOT NULL DEFAULT '';
ALTER TABLE bill_plan ADD COLUMN IF NOT EXISTS contact      text NOT NULL DEFAULT '';
ALTER TABLE bill_plan ADD COLUMN IF NOT EXISTS plan_name    text NOT NULL DEFAULT '';
