-- The backup sets of the clients, with the outcome of each set's last
-- backup.  Other areas add their columns here.  Times in seconds since 1970.
--   box_id, req_id     the client and the set's number within the client
--   active             1 while the set is in use, 0 once deleted
--   set_type           the set's type (without the bits 0xF000)
--   files, prot_size, qv_size  the set's file count, protected and stored
--                      bytes, from its directory description
--   delete_time        when the set was deleted; NULL for a live set
--   lastbkup_comp      completion code of the last backup (as completion of
--                      connection_log); -2 while it runs, -3 ended by a crash
--   lastbkup_sys_*     the server's session of that backup: id, errors, warnings
--   lastbkup_clt_*     the client's session: id, stop code, errors, warnings
CREATE TABLE backup_sets (
    set_id            bigserial PRIMARY KEY,
    box_id            bigint  NOT NULL DEFAULT 0,
    req_id            bigint  NOT NULL DEFAULT 0,
    set_name          text    NOT NULL DEFAULT '',
    set_type          integer NOT NULL DEFAULT 0,
    active            integer NOT NULL DEFAULT 1,
    lastbkup_time     bigint,
    lastbkup_comp     bigint  NOT NULL DEFAULT 0,
    lastbkup_sys_sess bigint  NOT NULL DEFAULT 0,
    lastbkup_sys_err  bigint  NOT NULL DEFAULT 0,
    lastbkup_sys_warn bigint  NOT NULL DEFAULT 0,
    lastbkup_clt_sess bigint  NOT NULL DEFAULT 0,
    lastbkup_clt_stop bigint  NOT NULL DEFAULT 0,
    lastbkup_clt_err  bigint  NOT NULL DEFAULT 0,
    lastbkup_clt_warn bigint  NOT NULL DEFAULT 0,
    files             integer NOT NULL DEFAULT 0,
    prot_size         numeric NOT NULL DEFAULT 0,
    qv_size           numeric NOT NULL DEFAULT 0,
    delete_time       bigint,
    UNIQUE (box_id, req_id)
);
