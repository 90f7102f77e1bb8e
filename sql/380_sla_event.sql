-- Service-level events: one row per event that an operator must see, written
-- by the server's subsystems as it happens (sysrecords/slaevent.h) and listed
-- by the operators' SLA event report.  Rows older than 185 days are deleted
-- each time a row is written.
--   type          the event type (101 a backup ended with errors, 103 a
--                 quota stop, 104 and 119 local-only capacity and standby
--                 count exceeded, 112 bad stored data deleted, 113 a leaf
--                 node lost, 114 started as director, 121 and 124 a standby
--                 update ended without and with errors); rows of older
--                 servers may carry types below 100
--   ev_time       when it was recorded, seconds since 1970
--   cluster_name  the node the event concerns, or empty
--   company_name, account_num, qvbox_snum  the customer and client it
--                 concerns, or empty
CREATE TABLE sla_event (
    type         integer NOT NULL DEFAULT 0,
    ev_time      bigint  NOT NULL DEFAULT 0,
    cluster_name text    NOT NULL DEFAULT '',
    company_name text    NOT NULL DEFAULT '',
    account_num  text    NOT NULL DEFAULT '',
    qvbox_snum   text    NOT NULL DEFAULT ''
);
CREATE INDEX sla_event_ev_time ON sla_event (ev_time);

-- 1 once a backup of the client has ended with errors (set with the first
-- such event, when the operators' views are told to refresh); 0 otherwise.
ALTER TABLE qvbox ADD COLUMN backup_status integer NOT NULL DEFAULT 0;
