-- The library worker's queued tasks written out when a queue grows beyond
-- 1000 tasks and at every stop, read back when the queue is short again (at
-- the latest by the next start).  One row per task.
--   idx_id       row identity: the reload deletes the rows it read by it
--   resume_type  the queue: 1 new library entries, 2 check-link, 3 link to
--                the library, 4 private_files rows, 5 lib_files rows
--   resume_len   bytes of resume_buff: 80 (types 1, 3, 4, 5) or 28 (type 2)
--   resume_buff  the packed task (little-endian; system/library/resumerecord.h)
CREATE TABLE pub_resume (
    idx_id      bigserial PRIMARY KEY,
    resume_type integer NOT NULL,
    resume_len  integer NOT NULL,
    resume_buff bytea   NOT NULL
);
CREATE INDEX pub_resume_type ON pub_resume (resume_type, idx_id);
