-- The portable-media (seeding) requests of the clients: one row per
-- request; status 5 when it has finished.  Its area adds the other columns.
-- A client with an unfinished request keeps its service past its service
-- end date.
CREATE TABLE process_time (
    box_id bigint  NOT NULL DEFAULT 0,
    status integer NOT NULL DEFAULT 0
);
