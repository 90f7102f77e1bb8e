-- The customers (accounts): one row each; ids come from the director's
-- account sequence (qv_sequences.account_id).  Times in seconds since 1970.
--   account_num   the account number the customer is known by
--   enc_cookie    16 bytes, NULL when none
--   location_id   the customer's own location row
CREATE TABLE customer (
    account_id   bigint  NOT NULL UNIQUE,
    account_num  text    NOT NULL DEFAULT '',
    company_name text    NOT NULL DEFAULT '',
    contact      text    NOT NULL DEFAULT '',
    status       integer NOT NULL DEFAULT 0,
    status_date  bigint  NOT NULL DEFAULT 0,
    enc_cookie   bytea,
    location_id  bigint  NOT NULL DEFAULT 0,
    flag         integer NOT NULL DEFAULT 0,
    email        text    NOT NULL DEFAULT ''
);
