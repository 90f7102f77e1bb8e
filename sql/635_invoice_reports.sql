-- The stored invoices as the operator's invoice list and reports read them,
-- and the monthly credit figures.  The monthly invoicing writes these rows;
-- the operator requests only read them.
--
-- head_inv: one invoice header.  A client invoice names its client in
-- b_qvbox_snum; an invoice of an account as a whole has it NULL or empty.
--   due_date, creation_date     seconds since 1970
--   p_company_name ... p_fax    the service provider (var_data) when invoiced
--   bl_*                        the billing location and its billing terms
--   l_*                         the client's location
--   s_group_name, s_name        the sales group and representative
--   bp_tax1, bp_tax2            tax rates
--   crt_online                  billed size (bytes); crt_time connection
--                               seconds; crt_archive 0
--   sc_scale_id, sc_name, sc_todate, sc_inv_method, sc_cal_method
--                               the billing scale as invoiced
--   zek_scale_id, zek_size (MB), zek_sc_name, zek_sc_inv_method,
--   zek_sc_cal_method           the archive billing scale as invoiced
--   error_dscrpt                remark (the final invoice's text)
--   sp_email_addr, l_email_addr, l_name   e-mail addresses, location name
--   currency, currency_pos      currency text and the sign's position
--   amount_unit                 0 MB, 1 GB
--   subtotal, tax1_amount, tax2_amount, grand_total   the totals
--   consolidation_date          when the invoice was consolidated
--   evaluation                  the client's type
-- addch_inv: one invoice line, in the order of aid.
--   service_type                0 a charge, 1 an adjustment or credit, 2 an
--                               add-on
--   service_name, price_unit    the line's texts
--   amount                      the line's amount
-- qv_credit: the figures of one invoiced month (from_date: its first second).
--   creation_date               when they were taken
--   computer_name               the server's name
--   capacity, used              storage capacity and use (KB)
--   currency, currency_pos      as in var_data
--   missing                     invoices that could not be made
-- var_data: the service provider's address and e-mail, and its country
--   (countries.country_code).
-- countries: country codes and names.

ALTER TABLE head_inv ALTER COLUMN b_qvbox_snum DROP NOT NULL;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS creation_date      bigint           NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS due_date           bigint           NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS p_company_name     text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS p_addr1            text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS p_city             text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS p_prov_state       text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS p_postal_zip       text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS p_phone            text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS p_fax              text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS s_group_name       text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS s_name             text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS l_addr1            text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS l_addr2            text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS l_city             text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS l_prov_state       text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS l_postal_zip       text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS l_country          text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS l_phone            text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS l_fax              text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_addr1           text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_addr2           text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_city            text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_prov_state      text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_postal_zip      text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_country         text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_phone           text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_fax             text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_po_num          text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_billing_plan    integer          NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_bank_name       text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_bank_account    text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_exp_date        bigint           NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_bank_addr       text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bp_tax1            double precision NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bp_tax2            double precision NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_tax1_exemp      text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_tax2_exemp      text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS bl_contact         text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS crt_online         double precision NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS crt_time           double precision NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS crt_archive        double precision NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS sc_scale_id        bigint           NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS error_dscrpt       text;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS sc_name            text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS sc_todate          bigint           NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS sc_inv_method      integer          NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS sc_cal_method      integer          NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS sp_email_addr      text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS l_email_addr       text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS l_name             text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS currency           text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS currency_pos       integer          NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS evaluation         integer          NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS amount_unit        integer          NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS subtotal           double precision NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS tax1_amount        double precision NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS tax2_amount        double precision NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS grand_total        double precision NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS consolidation_date bigint           NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS zek_scale_id       bigint           NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS zek_size           double precision NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS zek_sc_name        text             NOT NULL DEFAULT '';
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS zek_sc_inv_method  integer          NOT NULL DEFAULT 0;
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS zek_sc_cal_method  integer          NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS head_inv_to_date ON head_inv (to_date);

ALTER TABLE addch_inv ADD COLUMN IF NOT EXISTS service_type integer          NOT NULL DEFAULT 0;
ALTER TABLE addch_inv ADD COLUMN IF NOT EXISTS service_name text             NOT NULL DEFAULT '';
ALTER TABLE addch_inv ADD COLUMN IF NOT EXISTS price_unit   text             NOT NULL DEFAULT '';
ALTER TABLE addch_inv ADD COLUMN IF NOT EXISTS amount       double precision NOT NULL DEFAULT 0;

ALTER TABLE qv_credit ADD COLUMN IF NOT EXISTS from_date     bigint           NOT NULL DEFAULT 0;
ALTER TABLE qv_credit ADD COLUMN IF NOT EXISTS creation_date bigint           NOT NULL DEFAULT 0;
ALTER TABLE qv_credit ADD COLUMN IF NOT EXISTS computer_name text             NOT NULL DEFAULT '';
ALTER TABLE qv_credit ADD COLUMN IF NOT EXISTS capacity      double precision NOT NULL DEFAULT 0;
ALTER TABLE qv_credit ADD COLUMN IF NOT EXISTS used          double precision NOT NULL DEFAULT 0;
ALTER TABLE qv_credit ADD COLUMN IF NOT EXISTS currency      text             NOT NULL DEFAULT '';
ALTER TABLE qv_credit ADD COLUMN IF NOT EXISTS currency_pos  integer          NOT NULL DEFAULT 0;
ALTER TABLE qv_credit ADD COLUMN IF NOT EXISTS missing       integer          NOT NULL DEFAULT 0;

ALTER TABLE var_data ADD COLUMN IF NOT EXISTS company_name text NOT NULL DEFAULT '';
ALTER TABLE var_data ADD COLUMN IF NOT EXISTS addr1        text NOT NULL DEFAULT '';
ALTER TABLE var_data ADD COLUMN IF NOT EXISTS addr2        text NOT NULL DEFAULT '';
ALTER TABLE var_data ADD COLUMN IF NOT EXISTS city         text NOT NULL DEFAULT '';
ALTER TABLE var_data ADD COLUMN IF NOT EXISTS prov_state   text NOT NULL DEFAULT '';
ALTER TABLE var_data ADD COLUMN IF NOT EXISTS postal_zip   text NOT NULL DEFAULT '';
ALTER TABLE var_data ADD COLUMN IF NOT EXISTS phone        text NOT NULL DEFAULT '';
ALTER TABLE var_data ADD COLUMN IF NOT EXISTS fax          text NOT NULL DEFAULT '';
ALTER TABLE var_data ADD COLUMN IF NOT EXISTS email_addr   text NOT NULL DEFAULT '';
ALTER TABLE var_data ADD COLUMN IF NOT EXISTS country      text NOT NULL DEFAULT '';

CREATE TABLE IF NOT EXISTS countries (
    country_code text NOT NULL UNIQUE
);
ALTER TABLE countries ADD COLUMN IF NOT EXISTS country_name text NOT NULL DEFAULT '';


