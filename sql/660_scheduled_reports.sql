-- The scheduled reports: one row of scheduled_report per report definition
-- that the report managers produce when its schedule (schedule_details by
-- schedule_type and detail_id) fires, and mail or write to a directory.
-- The operators' ScheduledReport request writes it (ids given under the
-- handler's insert mutex, max(id) + 1) and lists it; the report run reads it.
--   id             the definition's number, 1 and up
--   description    the operator's name for it, at most 80 characters
--   report_type    which report (1 backup sets ... 11 standby-VM usage, ...)
--   schedule_type  the kind of the producing schedule (6 e-mail, 9 a directory)
--   detail_id      the producing schedule
--   report_format  0 HTML, 1 CSV
--   selection      0 every customer, 1 the selected customers, 2 the
--                  selected clients (sched_report_selection)
--   report_opt     option bits of the report generator
--   order_by       the generator's row order
--   email          the recipients (kind 6) or the target directory (kind 9)
CREATE TABLE scheduled_report (
    id            bigint  NOT NULL PRIMARY KEY,
    description   text    NOT NULL DEFAULT '',
    report_type   integer NOT NULL DEFAULT 0,
    schedule_type integer NOT NULL DEFAULT 0,
    detail_id     bigint  NOT NULL DEFAULT 0,
    report_format integer NOT NULL DEFAULT 0,
    selection     integer NOT NULL DEFAULT 0,
    report_opt    bigint  NOT NULL DEFAULT 0,
    order_by      integer NOT NULL DEFAULT 0,
    email         text    NOT NULL DEFAULT ''
);
CREATE INDEX scheduled_report_schedule ON scheduled_report (schedule_type, detail_id);

-- The customers or clients one scheduled report covers: several rows per
-- report, replaced as a whole by the operators' ScheduledReportSelection
-- request and read by the report run.  No key: the rows are as the
-- operator sent them.
--   report_id    the scheduled_report id
--   account_num  the selected customer's account number
--   qvbox_snum   the selected client's serial number
CREATE TABLE sched_report_selection (
    report_id   bigint NOT NULL,
    account_num text   NOT NULL DEFAULT '',
    qvbox_snum  text   NOT NULL DEFAULT ''
);
CREATE INDEX sched_report_selection_report ON sched_report_selection (report_id);
