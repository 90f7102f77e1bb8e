-- The system's own settings and run state: one row, written by the
-- installation (a fresh installation's seed rows); the server only updates
-- it.  Columns of other areas join this table with those areas.
--   notif_email    the system's notification address
--   currency       currency text of prices and invoices
--   currency_pos   position of the currency sign
--   mon_name       the monitoring station's name
--   mon_ip         the monitoring station's address
--   system_time    when the server last recorded its status (seconds since 1970)
--   system_status  the status recorded then (0 after a shutdown)
--   stop_type      1 while the server runs, 0 after a clean stop
CREATE TABLE var_data (
    notif_email   text    NOT NULL DEFAULT '',
    currency      text    NOT NULL DEFAULT '',
    currency_pos  integer NOT NULL DEFAULT 0,
    mon_name      text    NOT NULL DEFAULT '',
    mon_ip        text    NOT NULL DEFAULT '',
    system_time   bigint  NOT NULL DEFAULT 0,
    system_status integer NOT NULL DEFAULT 0,
    stop_type     integer NOT NULL DEFAULT 0
);
