-- The operator's switches of notification mails, one row (kept by the
-- operator; the server reads the first row).
--   flag  bits: 0x4 and 0x8 together ask for the standby-VM restore reports
CREATE TABLE notification_settings (
    flag integer NOT NULL DEFAULT 0
);
