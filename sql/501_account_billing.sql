-- What a client reads of its account and service, and its disaster-restore
-- and media requests.  Times are seconds since 1970.
--   qvbox.billing_scale      the client's billing scale (billing_scale.scale_id)
--   qvbox.credit_scale       the client's SLA credit scale (sla_credit_scale.slascale_id)
--   billing_options          a scale's price tiers, each set valid from its from_date
--   qvbox_sla                the client's copy of its SLA credit scale
--   sla_monitor_history      outage periods the monitoring client reported
--                            (client 'SLA_Monitor'), one row per period start
--   process_time             disaster-restore requests that earn SLA credits:
--                            request_time, the end of processing (time1), the
--                            start of delivery (later of time2, time3) and the
--                            receipt (receive_time); status 0 opened, 1 opened
--                            with a restore path, 2 to 4 set by the restore
--                            work, 5 received
--   portable_noscale         disaster-restore requests without credits (status
--                            3 once sent)
--   disaster_restore_path    a row: the client has a restore path set up
--   sla_credit_scale         the credit scales: time limits (portable times in
--                            whole hours) and the flat credit for missing them
--   charge_items             the chargeable items (item_num 161: SLA credit)
--   charges                  one row per charge of a client (by client number)
--   head_inv, addch_inv      invoices (the client's number, the first day) and
--                            their lines (service, quantity, price)
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS billing_scale bigint NOT NULL DEFAULT 0;
ALTER TABLE qvbox ADD COLUMN IF NOT EXISTS credit_scale  bigint NOT NULL DEFAULT 0;

ALTER TABLE billing_scale ADD COLUMN IF NOT EXISTS name           text    NOT NULL DEFAULT '';
ALTER TABLE billing_scale ADD COLUMN IF NOT EXISTS invoice_method integer NOT NULL DEFAULT 0;
CREATE TABLE IF NOT EXISTS billing_options (
    scale_id         bigint           NOT NULL,
    from_date        bigint           NOT NULL DEFAULT 0,
    max_amount       bigint           NOT NULL DEFAULT 0,
    base_price       double precision NOT NULL DEFAULT 0,
    extra_price      double precision NOT NULL DEFAULT 0,
    extra_price_unit bigint           NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS billing_options_scale ON billing_options (scale_id, from_date);

CREATE TABLE IF NOT EXISTS qvbox_sla (
    qvbox_id          bigint           NOT NULL,
    slascale_id       bigint           NOT NULL DEFAULT 0,
    scale_name        text             NOT NULL DEFAULT '',
    unavailable_time  integer          NOT NULL DEFAULT 0,
    unavailable_price double precision NOT NULL DEFAULT 0,
    disctape_time     integer          NOT NULL DEFAULT 0,
    disctape_price    double precision NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS sla_monitor_history (
    from_date  bigint  NOT NULL DEFAULT 0,
    to_date    bigint  NOT NULL DEFAULT 0,
    client     text    NOT NULL DEFAULT '',
    qvi_errors integer NOT NULL DEFAULT 0,
    ssp_errors integer NOT NULL DEFAULT 0,
    minutes    integer NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS sla_monitor_history_from ON sla_monitor_history (client, from_date);

ALTER TABLE process_time ADD COLUMN IF NOT EXISTS request_time bigint NOT NULL DEFAULT 0;
ALTER TABLE process_time ADD COLUMN IF NOT EXISTS time1        bigint NOT NULL DEFAULT 0;
ALTER TABLE process_time ADD COLUMN IF NOT EXISTS time2        bigint NOT NULL DEFAULT 0;
ALTER TABLE process_time ADD COLUMN IF NOT EXISTS time3        bigint NOT NULL DEFAULT 0;
ALTER TABLE process_time ADD COLUMN IF NOT EXISTS receive_time bigint NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS process_time_box ON process_time (box_id, id);

ALTER TABLE portable_noscale ADD COLUMN IF NOT EXISTS box_id       bigint  NOT NULL DEFAULT 0;
ALTER TABLE portable_noscale ADD COLUMN IF NOT EXISTS request_time bigint  NOT NULL DEFAULT 0;
ALTER TABLE portable_noscale ADD COLUMN IF NOT EXISTS dump_time    bigint  NOT NULL DEFAULT 0;
ALTER TABLE portable_noscale ADD COLUMN IF NOT EXISTS send_time    bigint  NOT NULL DEFAULT 0;
ALTER TABLE portable_noscale ADD COLUMN IF NOT EXISTS status       integer NOT NULL DEFAULT 0;

CREATE TABLE IF NOT EXISTS disaster_restore_path (
    box_id bigint NOT NULL,
    path   text   NOT NULL DEFAULT ''
);

ALTER TABLE sla_credit_scale ADD COLUMN IF NOT EXISTS scale_name        text             NOT NULL DEFAULT '';
ALTER TABLE sla_credit_scale ADD COLUMN IF NOT EXISTS unavailable_time  integer          NOT NULL DEFAULT 0;
ALTER TABLE sla_credit_scale ADD COLUMN IF NOT EXISTS unavailable_price double precision NOT NULL DEFAULT 0;
ALTER TABLE sla_credit_scale ADD COLUMN IF NOT EXISTS portable_time     integer          NOT NULL DEFAULT 0;
ALTER TABLE sla_credit_scale ADD COLUMN IF NOT EXISTS portable_price    double precision NOT NULL DEFAULT 0;
ALTER TABLE sla_credit_scale ADD COLUMN IF NOT EXISTS portable_time2    integer          NOT NULL DEFAULT 0;
ALTER TABLE sla_credit_scale ADD COLUMN IF NOT EXISTS portable_price2   double precision NOT NULL DEFAULT 0;
ALTER TABLE sla_credit_scale ADD COLUMN IF NOT EXISTS disctape_time     integer          NOT NULL DEFAULT 0;
ALTER TABLE sla_credit_scale ADD COLUMN IF NOT EXISTS disctape_price    double precision NOT NULL DEFAULT 0;

CREATE TABLE IF NOT EXISTS charge_items (
    id             bigint           NOT NULL,
    item_name      text             NOT NULL DEFAULT '',
    item_num       bigint           NOT NULL DEFAULT 0,
    charge_type    integer          NOT NULL DEFAULT 0,
    price_type     integer          NOT NULL DEFAULT 0,
    price          double precision NOT NULL DEFAULT 0,
    charge_unit    text             NOT NULL DEFAULT '',
    effective_date bigint           NOT NULL DEFAULT 0,
    c_u            text             NOT NULL DEFAULT ''
);

ALTER TABLE charges ADD COLUMN IF NOT EXISTS id             bigint           NOT NULL DEFAULT 0;
ALTER TABLE charges ADD COLUMN IF NOT EXISTS amount         double precision NOT NULL DEFAULT 0;
ALTER TABLE charges ADD COLUMN IF NOT EXISTS effective_date bigint           NOT NULL DEFAULT 0;
ALTER TABLE charges ADD COLUMN IF NOT EXISTS remark         text             NOT NULL DEFAULT '';
ALTER TABLE charges ADD COLUMN IF NOT EXISTS qvbox_snum     text             NOT NULL DEFAULT '';
ALTER TABLE charges ADD COLUMN IF NOT EXISTS item_num       bigint           NOT NULL DEFAULT 0;
ALTER TABLE charges ADD COLUMN IF NOT EXISTS quantity       double precision NOT NULL DEFAULT 0;

ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS from_date    bigint NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS to_date      bigint NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS b_qvbox_snum text   NOT NULL DEFAULT '';
CREATE TABLE IF NOT EXISTS addch_inv (
    aid         bigint           NOT NULL DEFAULT 0,
    invoice_num bigint           NOT NULL,
    service_id  integer          NOT NULL DEFAULT 0,
    qty         double precision NOT NULL DEFAULT 0,
    price       double precision NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS addch_inv_invoice ON addch_inv (invoice_num);
