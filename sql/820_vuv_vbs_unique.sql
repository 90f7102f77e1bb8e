-- One standby configuration per backup set: vuv_vbs holds at most one row
-- per (box_id, req_id).  Rows that an older server made twice for the same
-- set are joined first: the lowest vbs_id stays, takes the others' machine
-- rows and flags, and the others go.  The set's loader finds the row by
-- client and request and writes the set's current set_id into it.
UPDATE vuv_machines m SET vbs_id = k.keep
  FROM (SELECT vbs_id, MIN(vbs_id) OVER (PARTITION BY box_id, req_id) AS keep FROM vuv_vbs) k
 WHERE m.vbs_id = k.vbs_id AND k.vbs_id <> k.keep;
UPDATE vuv_vbs v SET flags = v.flags | d.flags
  FROM (SELECT MIN(vbs_id) AS keep, bit_or(flags) AS flags FROM vuv_vbs GROUP BY box_id, req_id
         HAVING COUNT(*) > 1) d
 WHERE v.vbs_id = d.keep;
DELETE FROM vuv_vbs v USING vuv_vbs k
 WHERE k.box_id = v.box_id AND k.req_id = v.req_id AND k.vbs_id < v.vbs_id;
DROP INDEX IF EXISTS vuv_vbs_set;
CREATE UNIQUE INDEX vuv_vbs_set ON vuv_vbs (box_id, req_id);
