-- The kinds of removable media the server offers for media orders (one row
-- per kind, keyed by its name): capacity, guard size and overheads in MiB,
-- block size, and the unit and fixed price that a media order adds up into
-- its price.  A kind with capacity 0 or less is no longer offered.
CREATE TABLE cdspecs (
    media       text             NOT NULL UNIQUE,
    type        integer          NOT NULL DEFAULT 0,
    capacity    double precision NOT NULL DEFAULT 0,
    guardsize   bigint           NOT NULL DEFAULT 0,
    fixedoh     bigint           NOT NULL DEFAULT 0,
    filefixedoh bigint           NOT NULL DEFAULT 0,
    filevaroh   bigint           NOT NULL DEFAULT 0,
    blocksize   bigint           NOT NULL DEFAULT 0,
    unitprice   double precision NOT NULL DEFAULT 0,
    fixedprice  double precision NOT NULL DEFAULT 0
);
