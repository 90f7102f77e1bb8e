-- The members of this server's replication group: one row per address of a
-- member server (a member may have several).  grp_id is the member id
-- (qv_config -19 holds this server's own), ip_addr one IPv4 address in
-- dotted text, compared byte for byte with a peer's socket address.  The
-- list is the same on every member; qv_config -20 numbers its version.
CREATE TABLE qvsys_group (
    grp_id  bigint      NOT NULL,
    ip_addr varchar(64) NOT NULL,
    PRIMARY KEY (grp_id, ip_addr)
);
