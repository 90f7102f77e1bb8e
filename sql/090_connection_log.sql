-- One row per activity session: inserted when the activity begins,
-- completed when it ends.  A row whose end_session_time is still NULL at a
-- start of the node that ran it was left open by a crash; the start closes
-- it with completion -3.  Times in seconds since 1970, amounts in bytes.
--   session_id        the activity's id
--   session_type      activity type - 100
--   cluster_id        the node that ran the session (0 outside a cluster)
--   system_address    that node's address in the cluster's node list
--   completion        0 clean, -10 errors, -11 warnings, -12 both,
--                     -2 still running, -1 no code set, -3 ended by a crash
--   status, warning   the session's error and warning counts
--   set_id            the backup set, NULL when none
CREATE TABLE connection_log (
    qvbox_snum         text             NOT NULL DEFAULT '',
    account_num        text             NOT NULL DEFAULT '',
    connect_time       bigint           NOT NULL DEFAULT 0,
    start_session_time bigint           NOT NULL,
    end_session_time   bigint,
    session_id         bigint           NOT NULL,
    description        text             NOT NULL DEFAULT '',
    owner_id           bigint           NOT NULL DEFAULT 0,
    session_type       integer          NOT NULL DEFAULT 0,
    sub_type           integer          NOT NULL DEFAULT 0,
    completion         bigint           NOT NULL DEFAULT -2,
    cluster_id         integer          NOT NULL DEFAULT 0,
    system_address     text             NOT NULL DEFAULT '',
    status             bigint           NOT NULL DEFAULT 0,
    warning            bigint           NOT NULL DEFAULT 0,
    files              bigint           NOT NULL DEFAULT 0,
    new_files          bigint           NOT NULL DEFAULT 0,
    online_delta       double precision NOT NULL DEFAULT 0,
    online_amount      double precision NOT NULL DEFAULT 0,
    transmit_amount    double precision NOT NULL DEFAULT 0,
    arch_amount        double precision NOT NULL DEFAULT 0,
    lib_amount         double precision NOT NULL DEFAULT 0,
    qvdelta_amount     double precision NOT NULL DEFAULT 0,
    new_amount         double precision NOT NULL DEFAULT 0,
    set_id             bigint,
    client_stop        bigint           NOT NULL DEFAULT 0,
    client_sessid      bigint           NOT NULL DEFAULT 0,
    client_errors      bigint           NOT NULL DEFAULT 0,
    client_warnings    bigint           NOT NULL DEFAULT 0,
    PRIMARY KEY (session_id, start_session_time)
);
-- The start's search for sessions left open by this node.
CREATE INDEX connection_log_open ON connection_log (cluster_id) WHERE end_session_time IS NULL;
