-- Candidates of the common-file library: stored generations large enough to
-- be shared, with their signatures.  The library processing adds a row per
-- candidate (add_date = when it was added, seconds since 1970); the
-- scheduled work trims the oldest rows in date slices so that the table
-- keeps about qv_config 21 recent rows.
CREATE TABLE private_files (
    first_sig   bytea,
    full_sig    bytea,
    account_id  bigint NOT NULL DEFAULT 0,
    box_id      bigint NOT NULL DEFAULT 0,
    req_id      bigint NOT NULL DEFAULT 0,
    bckappl_id  bigint NOT NULL DEFAULT 0,
    dir_id      bigint NOT NULL DEFAULT 0,
    file_id     bigint NOT NULL DEFAULT 0,
    gen_id      bigint NOT NULL DEFAULT 0,
    add_date    bigint NOT NULL DEFAULT 0,
    file_size   double precision NOT NULL DEFAULT 0,
    backup_time bigint NOT NULL DEFAULT 0
);
CREATE INDEX private_files_add_date ON private_files (add_date);
CREATE INDEX private_files_full_sig ON private_files (full_sig);
