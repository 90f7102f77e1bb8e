-- Where each node writes its media orders (cd_buffer_path: one row per
-- node id, the buffer directory its last produced order used) and the
-- orders marked produced (cdrequests_history: a copy of the cdrequests row
-- as it was when it was marked, state -4).
CREATE TABLE IF NOT EXISTS cd_buffer_path (
    cluster_id  integer NOT NULL PRIMARY KEY,
    buffer_path text    NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS cdrequests_history (LIKE cdrequests INCLUDING DEFAULTS);
CREATE INDEX IF NOT EXISTS cdrequests_history_id ON cdrequests_history (id);
