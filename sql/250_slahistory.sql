-- The service-level history: one row per period.  Rows of client 'System'
-- describe the server itself: one per run of a serving node (minutes 0,
-- to_date moved forward while it runs), which becomes an outage (minutes =
-- its length) when the next run starts after a gap; reboot is 1 when the
-- run ended with a restart of the host.  Other rows are a client's
-- intervals of failed or refused connections with their credit minutes.
CREATE TABLE slahistory (
    from_date  bigint  NOT NULL DEFAULT 0,
    to_date    bigint  NOT NULL DEFAULT 0,
    client     text    NOT NULL DEFAULT '',
    qvi_errors integer NOT NULL DEFAULT 0,
    ssp_errors integer NOT NULL DEFAULT 0,
    minutes    integer NOT NULL DEFAULT 0,
    min_credit integer NOT NULL DEFAULT 0,
    status     integer NOT NULL DEFAULT 0,
    reboot     integer NOT NULL DEFAULT 0
);
CREATE INDEX slahistory_client_to_date ON slahistory (client, to_date);
