-- The backup sets the backup sets report's benchmark reads, for psql after
-- clients.sql:  psql -v ON_ERROR_STOP=1 -f backupsets.sql
-- Three active sets for each client of qvbox (every tenth client none),
-- every fourth client one inactive set more; names that hold markup, "&"
-- and quotes; every set but every ninth with a qvset_size row of whole and
-- half megabytes.
INSERT INTO backup_sets (box_id, req_id, active, set_name)
SELECT b.box_id, r, CASE WHEN r = 4 THEN 0 ELSE 1 END,
       CASE r
           WHEN 1 THEN 'Files & <Docs> ' || b.box_id
           WHEN 2 THEN 'Mail "Q" ''x'' ' || b.box_id
           WHEN 3 THEN 'System ' || b.box_id
           ELSE 'Retired ' || b.box_id
       END
FROM qvbox b, generate_series(1, 4) AS r
WHERE b.box_id % 10 <> 0 AND (r < 4 OR b.box_id % 4 = 0);

INSERT INTO qvset_size (box_id, req_id, prot_size, qv_size, lib_size, native_size)
SELECT box_id, req_id, (box_id % 7) * 1048576.0 * 10 + req_id * 524288, (box_id % 5) * 1048576.0 * 3,
       (req_id % 2) * 1048576.0, (box_id % 3) * 1048576.0 * 20
FROM backup_sets
WHERE (box_id + req_id) % 9 <> 0;
