-- The administrator notifications: one row per notification type, kept by
-- the operator; the server reads it into its notification manager.
--   type              notification type (3 storage level, 10 storage lock, ...)
--   enabled           non-zero: mails of this type are wanted
--   param1..param3    the type's parameters (type 11: the hours it may go)
--   freq1..freq3      repeat intervals in hours (by level for types 1 and 3)
--   lastwarninglevel  the level of the last notification sent
--   lastwarningtime   when it was sent (seconds since 1970)
CREATE TABLE notification_admin (
    type             integer NOT NULL,
    enabled          integer NOT NULL DEFAULT 0,
    param1           integer NOT NULL DEFAULT 0,
    param2           integer NOT NULL DEFAULT 0,
    param3           integer NOT NULL DEFAULT 0,
    freq1            integer NOT NULL DEFAULT 0,
    freq2            integer NOT NULL DEFAULT 0,
    freq3            integer NOT NULL DEFAULT 0,
    lastwarninglevel integer NOT NULL DEFAULT 0,
    lastwarningtime  bigint  NOT NULL DEFAULT 0
);
