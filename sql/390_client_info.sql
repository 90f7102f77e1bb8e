-- What a backup client reports about itself and what the server derives
-- from it.
--
-- qvclientinfo: one row per attribute of a client node, as the client last
-- reported it (QvClientInfo); the server adds attribute 10 "Received At", the
-- time of the report in seconds since 1970 as decimal text.
--   box_id          the client (qvbox.box_id)
--   box_cluster_id  the client's node (qvbox_cluster.box_cluster_id)
--   attr_id         the attribute's id, unique within one node; NULL in
--                   rows of older installations, read as 0
--   attrname        the attribute's name (up to 50 characters)
--   attrvalue       its value (up to 255 characters)
CREATE TABLE qvclientinfo (
    box_id         bigint  NOT NULL,
    box_cluster_id integer NOT NULL DEFAULT 0,
    attr_id        integer,
    attrname       varchar(50)  NOT NULL DEFAULT '',
    attrvalue      varchar(255) NOT NULL DEFAULT ''
);
CREATE INDEX qvclientinfo_node ON qvclientinfo (box_id, box_cluster_id);

-- The client's type, from its platform attribute: 100 to 160, 0 unknown.
ALTER TABLE qvbox ADD COLUMN type integer NOT NULL DEFAULT 0;

-- The version ("%d.%d.%d.%d") and kind (1 Windows, 3 Linux; Macs as 1) a
-- client node last reported in its version check; NULL before.
ALTER TABLE qvbox_cluster ADD COLUMN client_version text;
ALTER TABLE qvbox_cluster ADD COLUMN client_type integer;
