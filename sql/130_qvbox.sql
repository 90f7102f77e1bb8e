-- The clients (backup boxes) of the customers: one row each; ids come from
-- the director's box sequence (qv_sequences.box_id).  Times in seconds
-- since 1970.
--   account_num  the customer's account number (customer.account_num)
--   qvbox_snum   the client number the client logs in with
--   enc_cookie   16 bytes, NULL when none
--   location_id  the client's own location row
--   scan_flag    what the client's next administration run handles
--                (0x10000: the server ended without a stop)
--   lock_sched_id  the client's own lock schedule (310_lock_schedule.sql);
--                NULL or 0: the global schedule only
CREATE TABLE qvbox (
    box_id        bigint  NOT NULL UNIQUE,
    account_num   text    NOT NULL DEFAULT '',
    qvbox_snum    text    NOT NULL DEFAULT '',
    contact       text    NOT NULL DEFAULT '',
    status        integer NOT NULL DEFAULT 0,
    status_date   bigint  NOT NULL DEFAULT 0,
    flags         bigint  NOT NULL DEFAULT 0,
    creation_date bigint  NOT NULL DEFAULT 0,
    description   text    NOT NULL DEFAULT '',
    location_id   bigint  NOT NULL DEFAULT 0,
    scan_flag     bigint  NOT NULL DEFAULT 0,
    enc_cookie    bytea,
    -- the day after which the client's service ends (0: none); the scheduled
    -- work ends it once the day has passed, unless an open archive_request,
    -- cdrequests or process_time row names the client
    service_end_date bigint NOT NULL DEFAULT 0,
    lock_sched_id integer
);
