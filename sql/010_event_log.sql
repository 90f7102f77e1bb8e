-- The event log: one row per error or notice recorded by the server.
--   type      0 information, 1 warning, 2 error
--   ev_time   when the event was recorded (seconds since 1970)
--   category  category of the error (low byte of its type word)
--   error     error number
--   ev_text   event text (UTF-8, cut to 1,023 bytes by the writer)
--   userid    user name (cut to 19 bytes)
--   ex_long   extra number, e.g. the connection's log number
--   ex_text   extra text, e.g. the peer's address or a failed statement
CREATE TABLE event_log (
    ev_id    bigserial     PRIMARY KEY,
    type     integer       NOT NULL,
    ev_time  bigint        NOT NULL,
    category integer       NOT NULL,
    error    bigint        NOT NULL,
    ev_text  varchar(1023) NOT NULL DEFAULT '',
    userid   varchar(19)   NOT NULL DEFAULT '',
    ex_long  bigint        NOT NULL DEFAULT 0,
    ex_text  varchar(1023) NOT NULL DEFAULT ''
);
