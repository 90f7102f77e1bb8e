-- The audit trail of changes to the administration tables: one row per
-- inserted, deleted or updated row.
--   type      1 insert, 2 delete, 3 update
--   table_id  the table's number in the audit table list (a stored format)
CREATE TABLE qv_audit (
    id         bigserial     PRIMARY KEY,
    time       bigint        NOT NULL,
    userid     varchar(255)  NOT NULL DEFAULT '',
    type       integer       NOT NULL,
    table_id   integer       NOT NULL,
    table_name varchar(64)   NOT NULL DEFAULT '',
    remark     text          NOT NULL DEFAULT ''
);
CREATE INDEX qv_audit_time ON qv_audit (time);
