-- The media-export requests (cdrequests) and the archiving requests
-- (archive_request).  Their areas add the other columns.  A start moves the
-- requests that a run left working to their follow-up state:
--   cdrequests.state         0, -3, -4 -> -2; 3 -> 6
--   archive_request.status   1 -> 2; 3 -> 4; 0x10001 -> 0x10002;
--                            0x10003 -> 0x10004
CREATE TABLE cdrequests (
    state integer NOT NULL DEFAULT 0,
    boxid bigint  NOT NULL DEFAULT 0
);
CREATE TABLE archive_request (
    status integer NOT NULL DEFAULT 0,
    box_id bigint  NOT NULL DEFAULT 0
);
