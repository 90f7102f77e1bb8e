-- At most one active archiving server registration: zek_server
-- (300_bandwidth.sql, 686_zek_server.sql, 689_zek_server_registration.sql)
-- takes no second row whose zekactive is not 0.  The operators'
-- registration makes its row the active one and every other row inactive
-- in one transaction.  Where an older server left several rows active, the
-- row the archiving link and the bandwidth manager have read so far stays
-- active (a row whose zekactive is 1 first, then the first in the table's
-- stored order, as a plain scan returns them); the others become inactive.
UPDATE zek_server SET zekactive = 0
 WHERE zekactive <> 0
   AND ctid <> (SELECT ctid FROM zek_server WHERE zekactive <> 0 ORDER BY (zekactive = 1) DESC, ctid LIMIT 1);
DROP INDEX IF EXISTS zek_server_one_active;
CREATE UNIQUE INDEX zek_server_one_active ON zek_server ((zekactive <> 0)) WHERE zekactive <> 0;
