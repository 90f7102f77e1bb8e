-- Where a client's upgrade packages are looked for, below the server's
-- upgrade directory.
--
-- customer.branding_dir: the customer's branding directory (one directory
-- name); clients of another release than the server's find their installer
-- there.  Empty: "Default".  (The hotfix directories of a customer's
-- clients, table hotfix_dir, are in 360_client_admission.sql.)
ALTER TABLE customer ADD COLUMN IF NOT EXISTS branding_dir text NOT NULL DEFAULT '';
