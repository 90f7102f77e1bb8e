-- The server's load, one row per summary of about five minutes of samples
-- (the maintenance tasks).  Times in seconds since 1970.
--   sum_time    when the summary was written
--   send, recv  highest total send and receive rates, bytes per second
--   cpu_load    average CPU load of the samples, percent
--   mem_load    highest memory use, percent
--   mem_commit  always 0
--   activities  highest number of local activities
--   clusterid   the node's cluster id (below 1 outside a cluster)
CREATE TABLE load_summary (
    sum_time   bigint  NOT NULL,
    send       bigint  NOT NULL DEFAULT 0,
    recv       bigint  NOT NULL DEFAULT 0,
    cpu_load   integer NOT NULL DEFAULT 0,
    mem_load   integer NOT NULL DEFAULT 0,
    mem_commit integer NOT NULL DEFAULT 0,
    activities integer NOT NULL DEFAULT 0,
    clusterid  integer NOT NULL DEFAULT 0
);
CREATE INDEX load_summary_time ON load_summary (sum_time);

-- The changes of each storage location's usage, one row per location and
-- hour: time is the last second of the hour (local time); sizes in bytes.
-- The "_add" and "_del" columns sum the changes of the hour, the "_total"
-- columns hold the usage at its end.  The maintenance tasks mail the sums
-- of the previous day.
CREATE TABLE storage_usage_history (
    id                integer          NOT NULL,
    time              bigint           NOT NULL,
    online_size_add   double precision NOT NULL DEFAULT 0,
    online_size_del   double precision NOT NULL DEFAULT 0,
    online_size_total double precision NOT NULL DEFAULT 0,
    online_file_add   bigint           NOT NULL DEFAULT 0,
    online_file_del   bigint           NOT NULL DEFAULT 0,
    online_file_total bigint           NOT NULL DEFAULT 0,
    trash_size_add    double precision NOT NULL DEFAULT 0,
    trash_size_del    double precision NOT NULL DEFAULT 0,
    trash_size_total  double precision NOT NULL DEFAULT 0,
    trash_file_add    bigint           NOT NULL DEFAULT 0,
    trash_file_del    bigint           NOT NULL DEFAULT 0,
    trash_file_total  bigint           NOT NULL DEFAULT 0,
    PRIMARY KEY (id, time)
);
