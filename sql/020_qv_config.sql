-- The server's configuration values by id: a row overrides the built-in
-- default of its id (the server reads every row at start-up and at each
-- reload).
--   cfg_id     configuration id (negative ids included), one row per id
--   cfg_value  the value as text
CREATE TABLE qv_config (
    cfg_id    integer NOT NULL UNIQUE,
    cfg_value text    NOT NULL DEFAULT ''
);

-- The database dump directory: empty until the first start fills it from
-- the configuration file or the backup root; the server only updates this
-- row, it never inserts it.
INSERT INTO qv_config (cfg_id, cfg_value) VALUES (71, '');
