-- The size figures of each backup set (box_id, req_id: the client and the
-- set's number within the client).  Sizes in bytes; native_upd_time in
-- seconds since 1970.
CREATE TABLE qvset_size (
    box_id           bigint  NOT NULL,
    req_id           bigint  NOT NULL,
    qv_size          double precision NOT NULL DEFAULT 0,
    lib_size         double precision NOT NULL DEFAULT 0,
    prot_size        double precision NOT NULL DEFAULT 0,
    native_size      double precision NOT NULL DEFAULT 0,
    deleted_size     double precision NOT NULL DEFAULT 0,
    max_generations  bigint  NOT NULL DEFAULT 0,
    min_generations  bigint  NOT NULL DEFAULT 0,
    curr_generations bigint  NOT NULL DEFAULT 0,
    native_upd_time  bigint  NOT NULL DEFAULT 0,
    PRIMARY KEY (box_id, req_id)
);
