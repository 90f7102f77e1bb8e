-- The clients of the whole invoices, added to fixture.sql's rows: each is
-- last billed at the end of February and invoiced for March 2026; the
-- recordings of 31 March 23:59:59 give the sizes billed.
--   N1: tiered, nothing stored, no charges or add-ons ("No Charges");
--   N2: tiered, a credit above its charge (the negative-charges adjustment);
--   T1: flat 19.99 under billing terms of 13 % and a blank second exemption;
--   Z1-Z4: flat 19.99 with archive storage of 500, 3000 and 9000 MB (the
--   last at 10 per extra GB) and of 1048575 bytes.
INSERT INTO location_billing (id, tax1, tax2, tax1_exemp, tax2_exemp, contact, bill_on)
    VALUES (21, 1, 1, '', ' ', 'Tax Desk', 0);
INSERT INTO location (id, name, addr1, city, country, location_billing_id, email_addr)
    VALUES (12, 'Tax Office', 'Tax Road 1', 'Berlin', 'DE', 21, 'tax@customer.example');
INSERT INTO billing_scale (scale_id, name, invoice_method, calculate_method, to_date)
    VALUES (3, 'Basic', 2, 0, 0);
INSERT INTO billing_options (scale_id, from_date, max_amount, base_price, extra_price, extra_price_unit)
    VALUES (3, {{2026-01-01 00:00:00}}, 0, 19.99, 0, 0);
INSERT INTO zek_billing_scale (zek_scale_id, zek_scale_name, invoice_method, calculate_methon)
    VALUES (1, 'Arch', 0, 0), (2, 'Dear', 0, 0);
INSERT INTO zek_billing_option (zek_scale_id, max_amount, base_price, extra_price, extra_price_unit)
    VALUES (1, 1024, 10, 1, 1), (1, 10240, 50, 2, 1), (2, 1024, 10, 10, 1), (2, 10240, 50, 2, 1);
INSERT INTO qvbox (qvbox_snum, box_id, account_num, contact, location_id, billing_location_id, billing_scale,
                   credit_scale, zek_scale_id, type, consolidation, status, last_invoice, activation_date)
    VALUES ('N1', 511, 'A1', '', 10, 11, 1, 0, 0, 0, 0, 1, {{2026-02-28 23:59:59}}, {{2025-01-01 00:00:00}}),
           ('N2', 512, 'A1', '', 10, 11, 1, 0, 0, 0, 0, 1, {{2026-02-28 23:59:59}}, {{2025-01-01 00:00:00}}),
           ('T1', 513, 'A1', '', 10, 12, 3, 0, 0, 0, 0, 1, {{2026-02-28 23:59:59}}, {{2025-01-01 00:00:00}}),
           ('Z1', 521, 'A1', '', 10, 12, 3, 0, 1, 0, 0, 1, {{2026-02-28 23:59:59}}, {{2025-01-01 00:00:00}}),
           ('Z2', 522, 'A1', '', 10, 12, 3, 0, 1, 0, 0, 1, {{2026-02-28 23:59:59}}, {{2025-01-01 00:00:00}}),
           ('Z3', 523, 'A1', '', 10, 12, 3, 0, 2, 0, 0, 1, {{2026-02-28 23:59:59}}, {{2025-01-01 00:00:00}}),
           ('Z4', 524, 'A1', '', 10, 12, 3, 0, 1, 0, 0, 1, {{2026-02-28 23:59:59}}, {{2025-01-01 00:00:00}});
INSERT INTO storage_history (box_id, record_time, protected_size, stored_size, zek_prot_size)
    VALUES (511, {{2026-03-31 23:59:59}}, 0, 0, 0), (512, {{2026-03-31 23:59:59}}, 0, 0, 0),
           (513, {{2026-03-31 23:59:59}}, 0, 0, 0),
           (521, {{2026-03-31 23:59:59}}, 0, 0, 524288000), (522, {{2026-03-31 23:59:59}}, 0, 0, 3145728000),
           (523, {{2026-03-31 23:59:59}}, 0, 0, 9437184000), (524, {{2026-03-31 23:59:59}}, 0, 0, 1048575);
-- N2: a tape for 7.50 and a credit of 20 in March: -12.50 together.
INSERT INTO charges (charge_id, id, qvbox_snum, effective_date, item_num, quantity, amount, remark)
    VALUES (21, 1, 'N2', {{2026-03-12 10:00:00}}, 100, 1, 7.5, ''),
           (22, 2, 'N2', {{2026-03-13 10:00:00}}, 161, 1, 20, 'outage');
