-- Interrupted uploads of large client files that a later backup may
-- continue: one row per stored file generation (the seven ids) whose
-- temporary file was kept.
--   acc_id .. gen_id  account, client, backup set, application, directory,
--                     file and generation of the stored file
--   backup_time       the backup time of the file's data header
--   prot_size         the protected size the client last reported
--   qv_size           the bytes received so far (the temporary file holds
--                     at least as many)
--   signature         16 bytes the client last reported
--   storage_id        the storage location that holds the temporary file
--   temp_name         the temporary file's path in that location's tmp/
--   flag              the open options of the upload
--   encrypt_iv        the 16-byte IV of the file's data header
CREATE TABLE resume_files (
    acc_id      bigint  NOT NULL,
    box_id      bigint  NOT NULL,
    req_id      bigint  NOT NULL,
    app_id      bigint  NOT NULL,
    dir_id      bigint  NOT NULL,
    file_id     bigint  NOT NULL,
    gen_id      bigint  NOT NULL,
    backup_time bigint  NOT NULL DEFAULT 0,
    prot_size   bigint  NOT NULL DEFAULT 0,
    qv_size     bigint  NOT NULL DEFAULT 0,
    signature   bytea,
    storage_id  bigint  NOT NULL DEFAULT 0,
    temp_name   text    NOT NULL DEFAULT '',
    flag        integer NOT NULL DEFAULT 0,
    encrypt_iv  bytea
);
CREATE INDEX resume_files_key ON resume_files (acc_id, box_id, req_id, app_id, dir_id, file_id, gen_id);
