-- The storage lock of the whole system: one row, written by the
-- installation; an administrator writes a command, the server applies it
-- and writes the state back.
--   lock_cmd     1 lock, 2 unlock, anything else (0 once applied) no command
--   lock_status  the state last applied: 1 locked, 0 unlocked
CREATE TABLE storage_lock (
    lock_cmd    integer NOT NULL DEFAULT 0,
    lock_status integer NOT NULL DEFAULT 0
);
