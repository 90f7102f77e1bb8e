-- A client's side rows by client: every new client's defaults read the
-- account's history settings (cust_id, box_id 0) and a client made from a
-- template reads the template's (box_id); the customer import replaces each
-- new client's cluster and address rows and sets its tools by box_id; a
-- client's removal deletes them all by box_id.  Without these each look-up
-- reads the whole table, which grows by a row per client.
CREATE INDEX IF NOT EXISTS storage_his_settings_box ON storage_his_settings (box_id, cust_id);
CREATE INDEX IF NOT EXISTS qvbox_cluster_box ON qvbox_cluster (box_id);
CREATE INDEX IF NOT EXISTS qvbox_address_box ON qvbox_address (box_id);
CREATE INDEX IF NOT EXISTS clients_tools_box ON clients_tools (box_id);
