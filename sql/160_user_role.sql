-- The operators' role assignments: the role bits of a user or of a group
-- (isgroup 1) of the host; every assignment is held in the domain ".".
CREATE TABLE user_role (
    username text    NOT NULL,
    domain   text    NOT NULL DEFAULT '.',
    role_ids bigint  NOT NULL DEFAULT 0,
    isgroup  integer NOT NULL DEFAULT 0
);
