-- The client's own event log: one row per event record that a backup
-- client sends with the Complete message of a session.
--   type            0 information, 1 warning, 2 error (as the client sent it)
--   ev_time         when the client recorded the event (seconds since 1970)
--   category        category of the error
--   error           the client's error number
--   ev_text         event text (at most 1,000 characters)
--   userid          the client's number (qvbox_snum)
--   ex_long         the record's extra number
--   client_ex_long  the client's own activity id
--   ex_text         extra text (at most 1,000 characters)
CREATE TABLE clients_event_log (
    cev_id         bigserial PRIMARY KEY,
    type           integer   NOT NULL,
    ev_time        bigint    NOT NULL,
    category       integer   NOT NULL,
    error          bigint    NOT NULL,
    ev_text        text      NOT NULL DEFAULT '',
    userid         text      NOT NULL DEFAULT '',
    ex_long        bigint    NOT NULL DEFAULT 0,
    client_ex_long bigint    NOT NULL DEFAULT 0,
    ex_text        text      NOT NULL DEFAULT ''
);
CREATE INDEX clients_event_log_user ON clients_event_log (userid, ev_time);
