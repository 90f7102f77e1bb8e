-- The statistics scan's buckets of its last saved run (types 1, stored
-- size, and 2, protected size; limit -1 the last bucket of a scale) and its
-- one state row: times, the current-path text and the position to resume
-- after ("account-client-set-share-directory-file-generation", empty when
-- none).  The scan only updates the state row.
CREATE TABLE IF NOT EXISTS statisticscan (
    qv_type       integer          NOT NULL DEFAULT 0,
    qv_limit      double precision NOT NULL DEFAULT 0,
    files         bigint           NOT NULL DEFAULT 0,
    prot_size     double precision NOT NULL DEFAULT 0,
    qvsize        double precision NOT NULL DEFAULT 0,
    generations   real             NOT NULL DEFAULT 0,
    libraries     bigint           NOT NULL DEFAULT 0,
    masters       bigint           NOT NULL DEFAULT 0,
    mastersqvsize double precision NOT NULL DEFAULT 0,
    deltas        bigint           NOT NULL DEFAULT 0,
    deltasqvsize  double precision NOT NULL DEFAULT 0,
    blocks        bigint           NOT NULL DEFAULT 0,
    dltnewblocks  bigint           NOT NULL DEFAULT 0,
    dltclusters   bigint           NOT NULL DEFAULT 0,
    twins         bigint           NOT NULL DEFAULT 0,
    avdeltasize   double precision NOT NULL DEFAULT 0,
    avmastersize  double precision NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS statisticscanstate (
    connecttime  bigint  NOT NULL DEFAULT 0,
    text         text    NOT NULL DEFAULT '',
    endtime      bigint  NOT NULL DEFAULT 0,
    autoresume   integer NOT NULL DEFAULT 0,
    runTimePoint text    NOT NULL DEFAULT ''
);

INSERT INTO statisticscanstate (connecttime, text, endtime, autoresume, runTimePoint)
SELECT 0, '', 0, 0, '' WHERE NOT EXISTS (SELECT 1 FROM statisticscanstate);
