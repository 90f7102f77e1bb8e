-- One row per stored file that was deleted (activity/deletion/filedeletelog.h): when
-- and how (delete_type, the deleting code's own kind), the client number,
-- backup set, directory and name, who deleted it, the backup time of the
-- deleted generation, its modification time and its size in bytes.  idx_id
-- numbers the rows for paging through them.
CREATE TABLE file_delete_logs (
    idx_id      bigserial PRIMARY KEY,
    delete_time integer NOT NULL DEFAULT 0,
    delete_type integer NOT NULL DEFAULT 0,
    bset_type   integer NOT NULL DEFAULT 0,
    qvbox_snum  text    NOT NULL DEFAULT '',
    bset_name   text    NOT NULL DEFAULT '',
    dir_name    text    NOT NULL DEFAULT '',
    file_name   text    NOT NULL DEFAULT '',
    user_name   text    NOT NULL DEFAULT '',
    backup_time integer NOT NULL DEFAULT 0,
    modify_time integer NOT NULL DEFAULT 0,
    file_size   bigint  NOT NULL DEFAULT 0
);

-- A deleting activity writes the rows of a batch before the batch's files go
-- (activity/deletion/deletelogbatch.h): until its file is gone a row is
-- pending, with -(file_size + 1) in file_size; the next attempt on the same
-- directory looks its pending rows up here.
CREATE INDEX file_delete_logs_pending ON file_delete_logs (qvbox_snum, bset_name, dir_name) WHERE file_size < 0;
