-- The outcome of the last installer download to a client node: when it ended
-- (seconds since 1970) and whether the package reached the client (1) or not
-- (-1).
ALTER TABLE qvbox_cluster ADD COLUMN last_upgrade bigint;
ALTER TABLE qvbox_cluster ADD COLUMN upgrade_status integer;
