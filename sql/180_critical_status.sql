-- Critical status: the errors that count towards it and the activity types
-- it stops, both kept by the operator and read by the server's
-- critical-status manager.
--   critical_status_monitored_event  one row per monitored event: an event
--     of the event log counts when its error and category equal event_no and
--     event_category (event_type and event_text are kept for the operator)
--   critical_status_admin_processes  one row per activity type that critical
--     status stops and refuses to start (activity_status is kept unchanged)
CREATE TABLE critical_status_monitored_event (
    id             serial  PRIMARY KEY,
    event_no       integer NOT NULL DEFAULT 0,
    event_category integer NOT NULL DEFAULT 0,
    event_type     integer NOT NULL DEFAULT 0,
    event_text     text    NOT NULL DEFAULT ''
);

CREATE TABLE critical_status_admin_processes (
    activity_type   integer NOT NULL,
    activity_status integer NOT NULL DEFAULT 0
);
