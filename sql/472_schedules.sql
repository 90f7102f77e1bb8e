-- The operators' schedules of background work, one row per schedule of a
-- scheduled manager (schedule_type) and its detail_id.  Times are seconds
-- since 1970; the scheduler reads their local date, hour and minute only.
CREATE TABLE schedule_details (
    schedule_type       integer NOT NULL,
    detail_id           bigint  NOT NULL,
    category            integer NOT NULL DEFAULT 0,
    type_every          integer NOT NULL DEFAULT 1,
    type_para           bigint  NOT NULL DEFAULT 0,
    from_time           bigint  NOT NULL DEFAULT 0,
    end_time            bigint  NOT NULL DEFAULT 0,
    end_after           bigint  NOT NULL DEFAULT 0,
    para1               bigint  NOT NULL DEFAULT 0,
    para2               bigint  NOT NULL DEFAULT 0,
    para3               bigint  NOT NULL DEFAULT 0,
    allow_speed_control bigint  NOT NULL DEFAULT 0,
    PRIMARY KEY (schedule_type, detail_id)
);

-- When each schedule last started a run that has since ended.
CREATE TABLE schedule_status (
    schedule_type   integer NOT NULL,
    detail_id       bigint  NOT NULL,
    last_start_time bigint  NOT NULL DEFAULT 0,
    PRIMARY KEY (schedule_type, detail_id)
);

-- Speed windows of a schedule: from the local minute of start_time through
-- that of end_time (00:00: to the end of the day), speed in percent.
CREATE TABLE speed_control (
    idx_id        bigserial PRIMARY KEY,
    schedule_type integer NOT NULL,
    detail_id     bigint  NOT NULL,
    start_time    bigint  NOT NULL DEFAULT 0,
    end_time      bigint  NOT NULL DEFAULT 0,
    speed         integer NOT NULL DEFAULT 100
);
CREATE INDEX speed_control_schedule ON speed_control (schedule_type, detail_id);
