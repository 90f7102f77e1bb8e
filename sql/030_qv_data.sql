-- Which server the database belongs to: one row, written by the
-- installation (a fresh installation's seed rows) and read at each start.
--   db_number  the database version of the server (negative after a
--              restore: the server then rebuilds its records from storage)
--   lang       the language of the server's messages ("en", "de", ...)
--   qv_version the version text of the server that last started on it
CREATE TABLE qv_data (
    db_number integer NOT NULL,
    lang      varchar(20) NOT NULL DEFAULT 'en',
    qv_version varchar(128) NOT NULL DEFAULT ''
);
