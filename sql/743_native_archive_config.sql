-- native_archive_config: where this server sends backup data in its native
-- form, at most one row (the unique index on a constant).  The operator's
-- NativeArchiveConfig request writes it after a successful trial login
-- (adding the row on its first save); the native-archive transfer reads it.
--   archive_addr    host name or address of the native-archive server
--   archive_port    its TCP port
--   archive_key     the key this server logs in with, in the stored-secret
--                   form ("aes-256-cbc$" and hexadecimal text), never in clear
--   thread_dir      directory thread count passed on to the archive server
--   thread_single   single-file thread count
--   thread_multi    multi-file thread count
--   archive_flags   0 a plain link, any other value an encrypted one
CREATE TABLE IF NOT EXISTS native_archive_config (
    archive_addr  text    NOT NULL DEFAULT '',
    archive_port  bigint  NOT NULL DEFAULT 0,
    archive_key   text    NOT NULL DEFAULT '',
    thread_dir    bigint  NOT NULL DEFAULT 0,
    thread_single bigint  NOT NULL DEFAULT 0,
    thread_multi  bigint  NOT NULL DEFAULT 0,
    archive_flags bigint  NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS native_archive_config_one_row ON native_archive_config ((true));
