-- The root cache: on which storage location the extended file system last
-- found each account (box_id 0, req_id 0), client (req_id 0) and backup-set
-- directory of the stored-data layout, one row per directory.  Written by
-- the link cache's flush on a stand-alone server or the director (a leaf's
-- entries reach it through the director); rows are deleted when the
-- director's root cache is invalidated.  Never read back by the server.
CREATE TABLE extfs_root_cache (
    acc_id bigint NOT NULL,
    box_id bigint NOT NULL,
    req_id bigint NOT NULL,
    loc_id bigint NOT NULL DEFAULT 0,
    PRIMARY KEY (acc_id, box_id, req_id)
);
