-- The rollout of client software upgrades by priority (qv_config 30
-- negative): at most one row, kept by the operator; without a row nothing is
-- rolled out.  Times in seconds since 1970.
--   upgrade_start, upgrade_end  the window (both days inside)
--   upgrade_flag, default_priority  the operator's settings
--   priority_period   days each priority level lasts
--   current_priority  the level reached: clients of that upgrade priority
--                     and below may upgrade
--   current_start     the day the level was reached (the server writes
--                     this and current_priority as the level rises)
CREATE TABLE upgrade_config (
    upgrade_start    bigint  NOT NULL DEFAULT 0,
    upgrade_end      bigint  NOT NULL DEFAULT 0,
    upgrade_flag     integer NOT NULL DEFAULT 0,
    default_priority integer NOT NULL DEFAULT 0,
    priority_period  integer NOT NULL DEFAULT 0,
    current_priority integer NOT NULL DEFAULT 0,
    current_start    bigint  NOT NULL DEFAULT 0
);
