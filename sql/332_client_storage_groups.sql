-- The external storage group that holds a customer's or a client's data
-- (storage_groups.ext_group_id); 0 or NULL for none.  The server caches the
-- clients' groups (qvsystem/director/storagegroup.h).
ALTER TABLE qvbox    ADD COLUMN IF NOT EXISTS ext_group_id bigint DEFAULT 0;
ALTER TABLE customer ADD COLUMN IF NOT EXISTS ext_group_id bigint DEFAULT 0;
