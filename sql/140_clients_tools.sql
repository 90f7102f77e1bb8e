-- The tools enabled for each client: a bitmap of 6 bytes, stored scrambled
-- (the reversible byte scrambling of small settings).
--   local_type  how the client's tools are set (1: by the server)
CREATE TABLE clients_tools (
    box_id     bigint  NOT NULL,
    tools      bytea,
    local_type integer NOT NULL DEFAULT 1
);
