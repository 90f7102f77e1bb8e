-- What the director reads and writes to admit and log in backup clients
-- (its customer cache) and to make a client from a template client.
--
-- qvbox, the client's admission fields:
--   flags             bit 1: each node of the client registers itself;
--                     bit 2: a new machine gets a client of its own made
--                     from this one; bit 9: an option passed back at login
--   status            1 registered, 2 suspended, 3 deactivated, 4 the
--                     registration window is open
--   service_start_date, service_end_date  the service period (end 0: none)
--   multiple          how many more clients may be made from this one
--   upgrade_priority  the client's place in the rollout of upgrades
--   new_account_num, new_qvbox_snum, new_system_ip  where a migrated
--                     client went
--   template_qvbox_snum  the client this one was made from
ALTER TABLE qvbox ADD COLUMN service_start_date bigint NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN multiple integer NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN upgrade_priority integer NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN new_account_num text NOT NULL DEFAULT '';
ALTER TABLE qvbox ADD COLUMN new_qvbox_snum text NOT NULL DEFAULT '';
ALTER TABLE qvbox ADD COLUMN new_system_ip text NOT NULL DEFAULT '';
ALTER TABLE qvbox ADD COLUMN template_qvbox_snum text NOT NULL DEFAULT '';

-- The hardware description a node of the client registered with: 32 bytes,
-- NULL while none is registered.
ALTER TABLE qvbox_cluster ADD COLUMN reg_no bytea;

-- The limits of what a client sends to the system (kilobytes per second; 0
-- or less: none), per client (box_id) or per customer (cust_id); 0 in
-- either stands for every client or every customer.
ALTER TABLE bandwidth ADD COLUMN cust_id bigint NOT NULL DEFAULT 0;
ALTER TABLE bandwidth ADD COLUMN limit_tosystem bigint NOT NULL DEFAULT 0;
ALTER TABLE bandwidth ADD COLUMN schedid_tosystem bigint NOT NULL DEFAULT 0;

-- The installation's identifier, part of every client number made here.
ALTER TABLE var_data ADD COLUMN sys_id text NOT NULL DEFAULT '';

-- Renumbered customers and clients: a login under an old number is told
-- the new one.
CREATE TABLE history_customer_num (
    id              bigserial,
    old_account_num text   NOT NULL DEFAULT '',
    new_account_num text   NOT NULL DEFAULT '',
    old_acc_id      bigint NOT NULL DEFAULT 0,
    new_acc_id      bigint NOT NULL DEFAULT 0,
    add_date        bigint NOT NULL DEFAULT 0
);

CREATE TABLE history_box_num (
    id          bigserial,
    old_box_num text   NOT NULL DEFAULT '',
    old_box_id  bigint NOT NULL DEFAULT 0,
    new_box_num text   NOT NULL DEFAULT '',
    new_box_id  bigint NOT NULL DEFAULT 0,
    add_date    bigint NOT NULL DEFAULT 0
);

-- The billing service; while a row of status 1 exists the clients'
-- service periods are enforced.
CREATE TABLE billing_server (
    ip     text    NOT NULL DEFAULT '',
    status integer NOT NULL DEFAULT 0,
    cookie bytea
);

-- Per-client settings copied when a client is made from a template.
CREATE TABLE client_backup_policy (
    account_id  bigint  NOT NULL DEFAULT 0,
    box_id      bigint  NOT NULL DEFAULT 0,
    flags       integer NOT NULL DEFAULT 0,
    cookie      bytea,
    policy_text text    NOT NULL DEFAULT ''
);

CREATE TABLE hotfix_dir (
    cust_id    bigint NOT NULL DEFAULT 0,
    box_id     bigint NOT NULL DEFAULT 0,
    hotfix_dir text   NOT NULL DEFAULT ''
);
