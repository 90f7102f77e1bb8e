-- The input rows of the invoice engine's cases: one provider, one customer
-- with its sales rep and group, client C1 (and C2 for rows that must not be
-- billed to C1) with its location and billing location, two billing scales,
-- charge items, charges and add-ons of March 2026, an SLA credit scale and
-- outage minutes.  {{YYYY-MM-DD hh:mm:ss}} is that local time in seconds.
INSERT INTO var_data (company_name, addr1, addr2, city, prov_state, postal_zip, phone, fax, email_addr, currency,
                      currency_pos, country)
    VALUES ('Provider Ltd', 'Harbour Road 1', ', Unit 2', 'Hamburg', 'HH', '20095', '040-1', '040-2',
            'billing@provider.example', 'EUR', 1, 'DE');
INSERT INTO countries (country_code, country_name) VALUES ('DE', 'Germany'), ('CA', 'Canada');
INSERT INTO sale_groups (group_id, company_name) VALUES (4, 'North Group');
INSERT INTO sale_reps (rep_id, name, group_id) VALUES (3, 'Rita Rep', 4);
INSERT INTO customer (account_id, account_num, company_name, rep_id) VALUES (7, 'A1', 'Customer Co', 3);
INSERT INTO location (id, name, addr1, addr2, city, prov_state, postal_zip, country, phone, fax,
                      location_billing_id, email_addr)
    VALUES (10, 'Site Office', 'Site Street 5', 'Floor 3', 'Berlin', 'BE', 'L-10', 'DE', '030-1', '030-2', 0,
            'site@customer.example'),
           (11, 'Accounts', 'Bill Lane 9', 'Box 4', 'Toronto', 'ON', 'B-11', 'CA', '416-1', '416-2', 20,
            'accounts@customer.example');
INSERT INTO location_billing (id, po_num, billing_plan, bank_name, bank_account, exp_date, bank_addr, tax1, tax2,
                              tax1_exemp, tax2_exemp, contact, bill_on)
    VALUES (20, 'PO-77', 2, 'First Bank', 'AC-1', 1893456000, 'Bank Square 1', 1, 0, '', 'EX-2', 'Bill Contact', 15);
INSERT INTO business_parms (effective_date, tax1, tax2)
    VALUES ({{2025-01-01 00:00:00}}, 16, 7), ({{2026-01-01 00:00:00}}, 13, 5), ({{2026-04-01 00:00:00}}, 99, 99);
INSERT INTO qvbox (qvbox_snum, box_id, account_num, contact, location_id, billing_location_id, billing_scale,
                   credit_scale, type, consolidation)
    VALUES ('C1', 501, 'A1', 'Client Contact', 10, 11, 1, 1, 0, 0),
           ('C2', 502, 'A1', '', 10, 11, 2, 0, 0, 0);

-- Scale 1 prices by tiers; its option set of 2026 is the one in force in
-- March 2026 (the older and the later set price otherwise).  Scale 2 is a
-- flat rate whose cheapest tier is its base price, listed last.
INSERT INTO billing_scale (scale_id, name, invoice_method, calculate_method, to_date)
    VALUES (1, 'Tiered', 1, 0, {{2026-12-31 23:59:59}}), (2, 'Flat', 2, 0, 0);
INSERT INTO billing_options (scale_id, from_date, max_amount, base_price, extra_price, extra_price_unit)
    VALUES (1, {{2025-01-01 00:00:00}}, 1024, 1.00, 1.00, 0),
           (1, {{2026-01-01 00:00:00}}, 5120, 10.00, 2.00, 1),
           (1, {{2026-01-01 00:00:00}}, 1024, 5.00, 2.00, 1),
           (1, {{2026-04-01 00:00:00}}, 1024, 50.00, 50.00, 1),
           (2, {{2026-01-01 00:00:00}}, 2048, 30.00, 0, 0),
           (2, {{2026-01-01 00:00:00}}, 1024, 25.00, 0, 0);

-- Charge items: 200 recurs and has a new price version from 15 April.
INSERT INTO charge_items (id, item_num, item_name, c_u, charge_type, price, effective_date)
    VALUES (1, 100, 'Tape', 'pc', 0, 10, 0),
           (2, 161, 'SLA credit', '', 0, 0, 0),
           (3, 162, 'Late media', '', 0, 0, 0),
           (4, 170, 'Media', '', 0, 0, 0),
           (5, 200, 'Monthly support', 'month', 2, 8, 0),
           (6, 200, 'Monthly support', 'month', 2, 9, {{2026-04-15 00:00:00}});
INSERT INTO charges (charge_id, id, qvbox_snum, effective_date, item_num, quantity, amount, remark)
    VALUES (1, 1, 'C1', {{2026-03-02 10:00:00}}, 100, 3, 30, ''),
           (2, 1, 'C1', {{2026-03-03 10:00:00}}, 100, 0, 30, ''),
           (3, 1, 'C1', {{2026-03-04 10:00:00}}, 100, 0.5, 30, ''),
           (4, 2, 'C1', {{2026-03-05 10:00:00}}, 161, 1, 20, 'outage 3 March'),
           (5, 3, 'C1', {{2026-03-06 10:00:00}}, 162, 1, 5, ''),
           (6, 4, 'C1', {{2026-03-07 10:00:00}}, 170, 1, 7, 'DVD'),
           (7, 5, 'C1', {{2026-03-08 10:00:00}}, 200, 1, 8, 'plan S'),
           (8, 1, 'C1', {{2026-04-01 00:00:00}}, 100, 1, 99, ''),
           (9, 1, 'C2', {{2026-03-02 10:00:00}}, 100, 1, 99, '');
INSERT INTO addon_items (id, price, addon_num, product_name) VALUES (1, 12.5, 900, 'Vault Plug-in');
INSERT INTO addons (addon_id, id, serial_num, qvbox_snum, effective_date)
    VALUES (1, 1, 'SN-42', 'C1', {{2026-03-09 10:00:00}}),
           (2, 1, 'SN-43', 'C1', {{2026-02-28 10:00:00}}),
           (3, 1, 'SN-44', 'C2', {{2026-03-09 10:00:00}});

-- SLA: 4 hours free, then 2.50 an hour.  C1 was unavailable 630 minutes in
-- March; the minutes of February and of C2 are not C1's March.
INSERT INTO sla_credit_scale (slascale_id, unavailable_time, unavailable_price) VALUES (1, 4, 2.5), (2, 0, 9);
INSERT INTO slahistory (from_date, client, minutes)
    VALUES ({{2026-03-03 08:00:00}}, 'C1', 600), ({{2026-03-20 08:00:00}}, 'C1', 30),
           ({{2026-02-27 08:00:00}}, 'C1', 500), ({{2026-03-03 08:00:00}}, 'C2', 500);

-- Sessions: 10:00-11:00 and 10:30-12:00 overlap (7200 s together), a
-- session of type 7 does not count, one of February is outside.
INSERT INTO connection_log (qvbox_snum, start_session_time, end_session_time, session_id, session_type)
    VALUES ('C1', {{2026-03-10 10:00:00}}, {{2026-03-10 11:00:00}}, 1, 1),
           ('C1', {{2026-03-10 10:30:00}}, {{2026-03-10 12:00:00}}, 2, 40),
           ('C1', {{2026-03-11 10:00:00}}, {{2026-03-11 11:00:00}}, 3, 7),
           ('C1', {{2026-02-11 10:00:00}}, {{2026-02-11 11:00:00}}, 4, 1);
