-- The send limit towards each member of the replication group
-- (qvsys_group_bandwidth, 300_bandwidth.sql) as the operators set it: one
-- row per member, grp_id its key, and bw_sched_id NULL while the member has
-- no schedule (the bandwidth manager reads NULL as none, as 0 or less).
-- Written by the operators' GrpBandwidth, deleted with the member by
-- GrpRegister; read by the bandwidth manager.  Rows a member had twice
-- before keep the newest one.
ALTER TABLE qvsys_group_bandwidth ALTER COLUMN bw_sched_id DROP NOT NULL;
ALTER TABLE qvsys_group_bandwidth ALTER COLUMN bw_sched_id DROP DEFAULT;
DELETE FROM qvsys_group_bandwidth a USING qvsys_group_bandwidth b
    WHERE a.grp_id = b.grp_id AND a.ctid < b.ctid;
CREATE UNIQUE INDEX IF NOT EXISTS qvsys_group_bandwidth_grp_id ON qvsys_group_bandwidth (grp_id);
