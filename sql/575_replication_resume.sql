-- Files of a replicated backup set whose transfer broke off after more than
-- 10 MiB had arrived: the receiving server keeps the partial temporary file
-- so that a later replication of the set continues it at the next block.
-- One row per stored file generation (the seven ids).
--   acc_id .. gen_id  account, client, backup set, application, directory,
--                     file (-1: the directory's time-push file) and
--                     generation of the file being received
--   file_type         the transfer's file kind
--   seq_id            blocks written: the next block expected
--   qv_size           bytes written to the temporary file when the row was
--                     saved (block prefixes excluded); a resume cuts the file
--                     to this length and the sender resends what followed
--   signature         MD5 of the file's data up to the last written block
--   storage_id        the storage location holding the temporary file
--   temp_name         the temporary file's physical path on that location
--   extra_data        the block-0 prefix of kinds 2, 5 (8 bytes), 3, 6, 7
--                     (32) and 8, 9 (40: the 8, then the 32); NULL otherwise
CREATE TABLE replication_resume (
    acc_id     bigint           NOT NULL,
    box_id     bigint           NOT NULL,
    req_id     bigint           NOT NULL,
    app_id     bigint           NOT NULL,
    dir_id     bigint           NOT NULL,
    file_id    bigint           NOT NULL,
    gen_id     bigint           NOT NULL,
    file_type  integer          NOT NULL DEFAULT 0,
    seq_id     bigint           NOT NULL DEFAULT 0,
    qv_size    double precision NOT NULL DEFAULT 0,
    signature  bytea,
    storage_id bigint           NOT NULL DEFAULT 0,
    temp_name  text             NOT NULL DEFAULT '',
    extra_data bytea,
    CONSTRAINT replication_resume_key UNIQUE (acc_id, box_id, req_id, app_id, dir_id, file_id, gen_id)
);
