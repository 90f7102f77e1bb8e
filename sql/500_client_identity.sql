-- What a backup client learns about itself and registers (the client's
-- identity, status and node requests, serv/clnt/clientidentity.h).
--
-- qvbox_cluster.name: the node's name as the client last registered it
-- (RegisterClientCluster); '' before.
ALTER TABLE qvbox_cluster ADD COLUMN IF NOT EXISTS name text NOT NULL DEFAULT '';

-- maintenance_message: the operators' maintenance notices that clients
-- show their users while they have not expired.
--   message_text   the notice
--   expiry_date    when it expires, seconds since 1970
--   main_interval  how often the client shows it again
ALTER TABLE maintenance_message ADD COLUMN IF NOT EXISTS message_text text NOT NULL DEFAULT '';
ALTER TABLE maintenance_message ADD COLUMN IF NOT EXISTS expiry_date bigint NOT NULL DEFAULT 0;
ALTER TABLE maintenance_message ADD COLUMN IF NOT EXISTS main_interval integer NOT NULL DEFAULT 0;
