-- The sessions of connection_log the backup and restore report's tests and
-- its benchmark read, for psql after clients.sql:
--   psql -v ON_ERROR_STOP=1 -v sessions=N -v start=T -f connections.sql
-- N sessions over the clients of qvbox in turn, starting within the two
-- days from T (seconds since 1970): backups and restores of 59 seconds up
-- to an hour (some across midnight), every tenth of another session type,
-- every seventeenth still running.  The amounts never come to a half MiB
-- exactly, so rounding to whole MiB has one answer.
INSERT INTO connection_log (qvbox_snum, account_num, start_session_time, end_session_time, session_id,
                            session_type, files, online_amount, qvdelta_amount, lib_amount)
SELECT b.qvbox_snum, b.account_num, :start + (s * 7919) % 172800,
       CASE WHEN s % 17 = 0 THEN NULL ELSE :start + (s * 7919) % 172800 + 59 + (s * 13) % 3600 END, s,
       CASE WHEN s % 10 = 9 THEN 3 ELSE 1 + s % 2 END, s % 100, (s % 7) * 1048576.0, (s % 3) * 524288.0,
       1000.0 * (s % 5) + 1
FROM generate_series(1, :sessions) AS s
JOIN (SELECT qvbox_snum, account_num, row_number() OVER (ORDER BY box_id) - 1 AS n FROM qvbox) b
  ON b.n = (s - 1) % (SELECT count(*) FROM qvbox);
