-- LDAP authentication of clients.  Times in seconds since 1970.
--   ldap_qvsys      the LDAP servers: address (a host, optionally ":port"),
--                   the bind user's domain, name and password (in the
--                   stored-secret form, never in clear), flag bits 0x4,
--                   0x8 and 0x10 choose how a validation connects
--   ldap_customer   at most one row per customer: its LDAP server and domain
--   ldap_qvbox      at most one row per client: its LDAP domain and user (a
--                   client's password is never stored)
-- Flag bit 1 of ldap_customer and ldap_qvbox marks a setting removed while
-- its customer or client is shared with a replication group: the row stays
-- for the peers and is not answered as a setting.
CREATE TABLE ldap_qvsys (
    ldap_id     serial  PRIMARY KEY,
    address     text    NOT NULL DEFAULT '',
    description text    NOT NULL DEFAULT '',
    domain      text    NOT NULL DEFAULT '',
    username    text    NOT NULL DEFAULT '',
    password    text    NOT NULL DEFAULT '',
    flag        integer NOT NULL DEFAULT 0,
    last_update bigint  NOT NULL DEFAULT 0,
    ldap_guid   text    NOT NULL DEFAULT ''
);

CREATE TABLE ldap_customer (
    account_id  bigint  NOT NULL UNIQUE,
    ldap_id     integer,
    domain      text    NOT NULL DEFAULT '',
    flag        integer NOT NULL DEFAULT 0,
    last_update bigint  NOT NULL DEFAULT 0
);

CREATE TABLE ldap_qvbox (
    box_id      bigint  NOT NULL UNIQUE,
    domain      text    NOT NULL DEFAULT '',
    username    text    NOT NULL DEFAULT '',
    flag        integer NOT NULL DEFAULT 0,
    last_update bigint  NOT NULL DEFAULT 0
);
