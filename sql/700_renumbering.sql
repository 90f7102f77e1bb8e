-- Renumbering a customer copies its row whole into the new identity; the
-- customer's history-export directory (the path the migration export dumps
-- to and resumes from; empty for none) is one of the copied columns.
ALTER TABLE customer ADD COLUMN IF NOT EXISTS export_path text NOT NULL DEFAULT '';

-- The renumbering history is read by its old and new identities: the
-- check that a number was retired, and the pending tree moves at start-up.
CREATE INDEX IF NOT EXISTS history_customer_num_old ON history_customer_num (old_account_num);
CREATE INDEX IF NOT EXISTS history_customer_num_new ON history_customer_num (new_acc_id);
CREATE INDEX IF NOT EXISTS history_box_num_new ON history_box_num (new_box_num);
