-- The customers and clients the report tests and the benchmark read, for
-- psql:  psql -v ON_ERROR_STOP=1 -v clients=N -f clients.sql
-- N clients, four to a customer; names that hold markup, "&", quotes and a
-- tab; sizes in whole and half megabytes, every twentieth client without
-- data; a shared flag on every seventh client; delete locks on one whole
-- customer and on one client; the service provider's address in Germany.
UPDATE var_data SET company_name = 'Provider & Partner <GmbH>', addr1 = 'Hauptstrasse 1', addr2 = 'Haus B',
       city = 'Berlin', prov_state = 'BE', postal_zip = '10115', phone = '+49 30 1234', fax = '+49 30 1235',
       email_addr = 'reports@provider.example', country = 'DEU';
INSERT INTO countries (country_code, country_name) VALUES ('DEU', 'Germany'), ('USA', 'United States');

INSERT INTO customer (account_id, account_num, company_name, status)
SELECT a, 'A' || lpad(a::text, 7, '0'),
       CASE a % 5
           WHEN 1 THEN '<script>alert(' || a || ')</script> Ltd'
           WHEN 2 THEN 'Smith & Jones ' || a
           WHEN 3 THEN 'O''Brien "Quote" ' || a
           WHEN 4 THEN E'Tab\there ' || a
           ELSE 'Customer ' || a
       END, 1
FROM generate_series(1, (:clients + 3) / 4) AS a;

INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, creation_date)
SELECT b, 'A' || lpad(((b - 1) / 4 + 1)::text, 7, '0'), 'S' || lpad(b::text, 9, '0'), b % 5,
       CASE WHEN b % 7 = 0 THEN 32 ELSE 0 END, 1704067200 + (b * 3607) % 31536000
FROM generate_series(1, :clients) AS b;

INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size, native_size)
SELECT b,
       CASE WHEN b % 20 = 0 THEN 0 ELSE (b % 13) * 1048576.0 * 100 + 524288 * (b % 2) END,
       CASE WHEN b % 20 = 0 THEN 0 ELSE (b % 11) * 1048576.0 * 40 END,
       CASE WHEN b % 20 = 0 THEN 0 ELSE (b % 3) * 1048576.0 END,
       CASE WHEN b % 20 = 0 THEN 0 ELSE (b % 17) * 1048576.0 * 150 END
FROM generate_series(1, :clients) AS b;

INSERT INTO delete_lock (account_id, box_id, state) VALUES (3, NULL, 1), (5, 18, 1), (6, 22, 0);
