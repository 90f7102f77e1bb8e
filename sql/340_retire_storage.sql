-- The work list of storage retirement: one row per piece of a retired
-- storage location still to be moved off it (a folder that holds entries
-- on it), written by the director's RetireStorageAdd (the location's scan),
-- deleted when the piece has moved (RetireStorageStatus) or the retirement
-- is cancelled (RetireStorageCancel); read by the director on first use, so
-- a retirement goes on after a restart.
--   loc_id  the location being retired
--   acc_id, box_id, req_id  the piece: account, client and backup set ids,
--           0 above the level named and -6 for a library folder:
--           (0,0,0) "data/", (-6,0,0) the public library, (A,0,0) an
--           account, (A,-6,0) its library, (A,B,0) a client, (A,B,-6) its
--           library, (A,B,S) a backup set
-- An older server kept one row per location here (the level it had
-- reached); the runtime upgrade to level 9 rescans those locations.
CREATE TABLE retire_storage (
    loc_id bigint NOT NULL,
    acc_id bigint NOT NULL DEFAULT 0,
    box_id bigint NOT NULL DEFAULT 0,
    req_id bigint NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX retire_storage_piece ON retire_storage (loc_id, acc_id, box_id, req_id);
