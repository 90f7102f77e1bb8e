-- The outside telemetry servers clients report to, and each client's keys
-- for them.  The operators write both (TelemetryServerSettings,
-- TelemetryKeys); a logged-in client reads its own keys (TelemetryServerInfo).
-- telemetry_server_settings: one row per server: noc_guid its centre
--   identifier, server_addr its address, last_connection when a save last
--   named it (seconds since 1970); a save removes servers not named for
--   3 days.
-- telemetry_keys: one row per (server, client): server_id and box_id, the
--   client's api_key and private_key at that server, each in the
--   stored-secret form ("aes-256-cbc$" and hex), never in clear.
CREATE TABLE IF NOT EXISTS telemetry_server_settings (
    server_id       bigserial PRIMARY KEY,
    noc_guid        text   NOT NULL DEFAULT '',
    server_addr     text   NOT NULL DEFAULT '',
    last_connection bigint NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS telemetry_server_settings_guid ON telemetry_server_settings (noc_guid);

CREATE TABLE IF NOT EXISTS telemetry_keys (
    key_id      bigserial PRIMARY KEY,
    server_id   bigint NOT NULL DEFAULT 0,
    box_id      bigint NOT NULL DEFAULT 0,
    api_key     text   NOT NULL DEFAULT '',
    private_key text   NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS telemetry_keys_box ON telemetry_keys (box_id);
CREATE INDEX IF NOT EXISTS telemetry_keys_server ON telemetry_keys (server_id);
