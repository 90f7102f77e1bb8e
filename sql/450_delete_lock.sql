-- Delete locks: a customer, or one client of it, whose stored data must not
-- be deleted.  Every change adds a row; the rows it supersedes move to the
-- history states.
--   box_id     NULL (or 0) for a lock of the whole account
--   opertime   when the row was written (seconds since 1970)
--   userid     the operator who wrote it
--   state      0 unlocked, 1 locked (the lock in force), 2 a superseded 0,
--              3 a superseded 1
CREATE TABLE delete_lock (
    account_id  bigint  NOT NULL,
    box_id      bigint,
    opertime    bigint  NOT NULL DEFAULT 0,
    userid      text    NOT NULL DEFAULT '',
    description text    NOT NULL DEFAULT '',
    state       integer NOT NULL DEFAULT 0
);
CREATE INDEX delete_lock_account ON delete_lock (account_id, state);
