-- One row per healing attempt of a backup set, written before the attempt's
-- start (or its refusal) is recorded in qvset_healing: the state of the
-- previous attempt with the client's and the set's names of that moment.
--   start_time  the later of the run's start and its last try
--   end_time    the later of its last try and its last end
--   type        the set's type; -1 when the set has no row (qvset_name is
--               then the set's storage path)
CREATE TABLE healing_history (
    acc_id         bigint NOT NULL,
    box_id         bigint NOT NULL,
    req_id         bigint NOT NULL,
    start_time     bigint NOT NULL DEFAULT 0,
    end_time       bigint NOT NULL DEFAULT 0,
    errors         bigint NOT NULL DEFAULT 0,
    warnings       bigint NOT NULL DEFAULT 0,
    fixed          bigint NOT NULL DEFAULT 0,
    checked_files  bigint NOT NULL DEFAULT 0,
    checked_size   double precision NOT NULL DEFAULT 0,
    checked_qvsize double precision NOT NULL DEFAULT 0,
    activity_id    bigint NOT NULL DEFAULT 0,
    description    text NOT NULL DEFAULT '',
    account_num    text NOT NULL DEFAULT '',
    account_name   text NOT NULL DEFAULT '',
    qvbox_snum     text NOT NULL DEFAULT '',
    qvset_name     text NOT NULL DEFAULT '',
    type           bigint NOT NULL DEFAULT -1
);
CREATE INDEX healing_history_set ON healing_history (box_id, req_id);
