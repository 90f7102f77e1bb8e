-- Weekly lock schedules: time windows in which chosen backup-set lock types
-- get other priorities than their built-in ones.  Kept by the operators,
-- read by the lock-schedule cache (system/schedule/lockschedulecache.h).
--   lock_schedule      one row per schedule; id 0 is the global schedule,
--                      in force for every client; a client on a schedule of
--                      its own (qvbox.lock_sched_id above 0) gets that
--                      schedule's windows on top of the global ones
--   lock_sched_const   the windows of a schedule: the days (lock_flag, bit 0
--                      Monday ... bit 6 Sunday) and the minutes of the local
--                      day from from_time to to_time, both included
--   lock_sched_detail  the priority a window gives a lock type
CREATE TABLE lock_schedule (
    lock_sched_id   integer NOT NULL UNIQUE,
    lock_sched_name text    NOT NULL DEFAULT '' UNIQUE
);

CREATE TABLE lock_sched_const (
    lock_sched_const_id integer NOT NULL UNIQUE,
    lock_sched_id       integer NOT NULL DEFAULT 0,
    lock_flag           bigint  NOT NULL DEFAULT 0,
    from_time           bigint  NOT NULL DEFAULT 0,
    to_time             bigint  NOT NULL DEFAULT 0
);

CREATE TABLE lock_sched_detail (
    lock_sched_const_id integer NOT NULL DEFAULT 0,
    lock_type           integer NOT NULL DEFAULT 0,
    lock_priority       integer NOT NULL DEFAULT 0
);
