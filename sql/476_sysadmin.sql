-- The day of each client's last daily administration: local midnight of
-- that day, in seconds since 1970 (0: never administered).  The daily
-- administration manager chooses the client of the oldest day first and
-- writes this column, with the work still owed (scan_flag), when an
-- administration ends.
ALTER TABLE qvbox ADD COLUMN last_sysadm bigint NOT NULL DEFAULT 0;
