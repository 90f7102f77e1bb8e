-- The common-file library: one row per library file of the storage (its
-- folder is that of the system, a customer or a client).  pub_id comes from
-- the director's public-file sequence (qv_sequences.pub_id).
--   first_sig, full_sig  the 16-byte signatures of the file's first block
--                        and of the whole file
--   account_id, box_id   the owner level: 0/0 the system, account/0 a
--                        customer, account/box a client
--   status               0 invalid (its library file being built, or found
--                        damaged), 1 active, 2 orphaned
--   pub_date             when the status last changed (seconds since 1970)
--   file_size, qv_size   the file's size and its stored size in bytes;
--                        the library worker keeps qv_size NULL until the
--                        library file is built
CREATE TABLE public_files (
    pub_id     bigint  NOT NULL UNIQUE,
    first_sig  bytea,
    full_sig   bytea,
    account_id bigint  NOT NULL DEFAULT 0,
    box_id     bigint  NOT NULL DEFAULT 0,
    status     integer NOT NULL DEFAULT 0,
    pub_date   bigint  NOT NULL DEFAULT 0,
    file_size  double precision NOT NULL DEFAULT 0,
    qv_size    double precision DEFAULT 0
);
CREATE INDEX public_files_first_sig ON public_files (first_sig);
