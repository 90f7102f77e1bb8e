-- Persistent locks: locks on an account, a client or a backup set that keep
-- read/write work away across restarts, until they are removed.  Kept by
-- the director (qvsystem/director/persistentlockstore.h).  0 in an id
-- column covers every account, client or set; lock_type 1 is a general
-- lock, 2 lasts while cdrequests has a row of the set, 7 while
-- archive_request has one (rows of other types, and rows of types 2 and 7
-- whose request is gone, are deleted when the director loads the table);
-- status 0 is valid, any other value marks the lock invalid.
CREATE TABLE persistent_locks (
    add_date   bigint  NOT NULL DEFAULT 0,
    account_id bigint  NOT NULL DEFAULT 0,
    box_id     bigint  NOT NULL DEFAULT 0,
    req_id     bigint  NOT NULL DEFAULT 0,
    lock_type  integer NOT NULL DEFAULT 0,
    status     integer NOT NULL DEFAULT 0,
    message    text    NOT NULL DEFAULT ''
);
CREATE INDEX persistent_locks_ids ON persistent_locks (account_id, box_id, req_id);

-- The backup set of a media-export or archiving request.
ALTER TABLE cdrequests ADD COLUMN setid bigint NOT NULL DEFAULT 0;
ALTER TABLE archive_request ADD COLUMN set_id bigint NOT NULL DEFAULT 0;
