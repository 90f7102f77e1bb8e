-- Bandwidth limits of what the server sends, read by the bandwidth manager.
-- Every limit is in kilobytes (1024 bytes) per second; 0 or less = no limit.
-- A schedule id of 0 or less means none: the flat limit holds.
--   bandwidth                   per client (box_id): limit_toclient and
--                               schedid_toclient
--   zek_server                  the archiving server: the row with
--                               zekactive = 1 (bandwidth, bw_sched_id)
--   qvsys_group_bandwidth       per replication group (grp_id)
--   bandwidth_schedule_details  the entries of a weekly schedule: from
--                               week_minute (0 = Sunday 00:00 local time,
--                               up to 10079) on, bw_limit holds
-- Other areas add their columns to these tables.
CREATE TABLE bandwidth (
    box_id           bigint  NOT NULL DEFAULT 0,
    limit_toclient   bigint  NOT NULL DEFAULT 0,
    schedid_toclient bigint  NOT NULL DEFAULT 0
);

CREATE TABLE zek_server (
    zekactive   integer NOT NULL DEFAULT 0,
    bandwidth   bigint  NOT NULL DEFAULT 0,
    bw_sched_id bigint  NOT NULL DEFAULT 0
);

CREATE TABLE qvsys_group_bandwidth (
    grp_id      bigint NOT NULL DEFAULT 0,
    bandwidth   bigint NOT NULL DEFAULT 0,
    bw_sched_id bigint NOT NULL DEFAULT 0
);

CREATE TABLE bandwidth_schedule_details (
    bw_sched_id bigint NOT NULL DEFAULT 0,
    week_minute bigint NOT NULL DEFAULT 0,
    bw_limit    bigint NOT NULL DEFAULT 0
);
