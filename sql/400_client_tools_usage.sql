-- What a backup client may use besides its backups (quotas the operators set)
-- and what it reports that it uses (written by the client request handlers,
-- serv/clnt/enabletools.h).  NULL in a quota column counts as 0 (as "none").
--
-- clients_tools, quotas:
--   local_capacity       capacity of the client's local-only store, GiB
--                        (units of 2^30 bytes); 0 or less: no such store.
--                        local_type says which reported size it limits:
--                        0 protected, 1 stored, 2 native
--   vuv_local_cnt        standby virtual machines the client may keep
--                        locally; vuv_remote_cnt on a remote standby server
--   vm_rep_native_quota  bytes and vm_rep_count_quota machines the client may
--                        replicate
-- clients_tools, reported usage:
--   local_renew          when the client last reported its local-only
--                        figures, seconds since 1970
--   vm_rep_native_size, vm_rep_count_used  VM replication in use
--   native_size, virtual_native_size, saas_native_size (bytes) and
--   machine_used, virtual_vm_used, virtual_host_used, virtual_cpu_used,
--   saas_user_used, cyber_used  the client's usage counters
ALTER TABLE clients_tools ADD COLUMN local_capacity double precision;
ALTER TABLE clients_tools ADD COLUMN vuv_local_cnt integer;
ALTER TABLE clients_tools ADD COLUMN vuv_remote_cnt integer;
ALTER TABLE clients_tools ADD COLUMN vm_rep_native_quota double precision;
ALTER TABLE clients_tools ADD COLUMN vm_rep_count_quota integer;
ALTER TABLE clients_tools ADD COLUMN local_renew bigint;
ALTER TABLE clients_tools ADD COLUMN vm_rep_native_size double precision;
ALTER TABLE clients_tools ADD COLUMN vm_rep_count_used integer;
ALTER TABLE clients_tools ADD COLUMN native_size double precision;
ALTER TABLE clients_tools ADD COLUMN virtual_native_size double precision;
ALTER TABLE clients_tools ADD COLUMN saas_native_size double precision;
ALTER TABLE clients_tools ADD COLUMN machine_used integer;
ALTER TABLE clients_tools ADD COLUMN virtual_vm_used integer;
ALTER TABLE clients_tools ADD COLUMN virtual_host_used integer;
ALTER TABLE clients_tools ADD COLUMN virtual_cpu_used integer;
ALTER TABLE clients_tools ADD COLUMN saas_user_used integer;
ALTER TABLE clients_tools ADD COLUMN cyber_used integer;

-- The client's local-only store as it last reported it: protected, stored
-- and native bytes, and the standby virtual machines it keeps locally.
ALTER TABLE qvbox_size ADD COLUMN local_prot_size double precision NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN local_stored_size double precision NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN local_native_size double precision NOT NULL DEFAULT 0;
ALTER TABLE qvbox_size ADD COLUMN used_vuv_local_cnt integer NOT NULL DEFAULT 0;

-- VM-replication groups: the client that replicates (source, its client
-- number qvbox.qvbox_snum), where to (dest) and the port the source last
-- reported (source_port).  The operators keep the rows; a source client only
-- reports its port.
CREATE TABLE vmr_group (
    vmrg_id     serial PRIMARY KEY,
    source      text NOT NULL DEFAULT '',
    dest        text NOT NULL DEFAULT '',
    source_port text NOT NULL DEFAULT ''
);
CREATE INDEX vmr_group_source ON vmr_group (source);
