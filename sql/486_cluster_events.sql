-- The cluster's own life: one row per event of a node's membership (joining,
-- becoming leaf or director, refused or lost links, nodes added, removed or
-- stopped), written by the node it happened on (cluster/clustereventlog.h)
-- and read by the operators' cluster log.
--   ev_time    when it happened (seconds since 1970)
--   system_id  the cluster id of the node that wrote it (0: not clustered)
--   ev_no      the number of the event's message, the same in every language
--   ev_type    0 information, 1 warning, 2 error
--   ev_text    the message in the node's language, arguments filled in
--   ipaddress  the node's host as its line of the node list gives it
CREATE TABLE cluster_events (
    ev_time   bigint  NOT NULL,
    system_id integer NOT NULL DEFAULT 0,
    ev_no     integer NOT NULL DEFAULT 0,
    ev_type   integer NOT NULL DEFAULT 0,
    ev_text   text    NOT NULL DEFAULT '',
    ipaddress text    NOT NULL DEFAULT ''
);
CREATE INDEX cluster_events_time ON cluster_events (ev_time);
