-- Stored generations that are links into the common-file library: one row
-- per generation (the seven ids) and the library file (pub_id) it links to.
--   account_id .. gen_id  account, client, backup set, application,
--                         directory, file and generation of the link
--   add_date              when the row was added (seconds since 1970)
CREATE TABLE lib_files (
    pub_id     bigint NOT NULL,
    account_id bigint NOT NULL,
    box_id     bigint NOT NULL,
    req_id     bigint NOT NULL,
    bckappl_id bigint NOT NULL,
    dir_id     bigint NOT NULL,
    file_id    bigint NOT NULL,
    gen_id     bigint NOT NULL,
    add_date   bigint NOT NULL DEFAULT 0
);
CREATE INDEX lib_files_pub ON lib_files (pub_id);
CREATE INDEX lib_files_path ON lib_files (box_id, req_id, bckappl_id, dir_id, file_id, gen_id);
