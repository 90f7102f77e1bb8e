-- When each location was added, seconds since 1970, set by the database as
-- the row is inserted (0 for the locations of older installations).  The
-- removal of unused locations spares the ones added within the last day:
-- an operator adds a location before the customer or client that will
-- name it is saved.
--   location.added_time  when the row was inserted
ALTER TABLE location ADD COLUMN IF NOT EXISTS added_time bigint NOT NULL DEFAULT 0;
ALTER TABLE location ALTER COLUMN added_time SET DEFAULT CAST(EXTRACT(EPOCH FROM now()) AS bigint);
