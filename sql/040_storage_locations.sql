-- The storage locations of the server: the backup root is the first one
-- (registered at the first start); sizes in bytes.
--   ext_group_id  0 in use; -2 being removed (skipped and finally deleted)
CREATE TABLE storage_locations (
    id           serial PRIMARY KEY,
    path         text    NOT NULL,
    total_size   bigint  NOT NULL DEFAULT 0,
    guard_size   bigint  NOT NULL DEFAULT 0,
    used_size    bigint  NOT NULL DEFAULT 0,
    used_files   bigint  NOT NULL DEFAULT 0,
    max_files    bigint  NOT NULL DEFAULT 10000000,
    trash_size   bigint,
    trash_files  bigint,
    ext_group_id integer NOT NULL DEFAULT 0
);

-- Fill-level limits of the storage locations: fill ratios (used over
-- capacity, 0 to 1), read ascending; an empty table means no limits.
CREATE TABLE storage_levels (
    levellim double precision NOT NULL
);
