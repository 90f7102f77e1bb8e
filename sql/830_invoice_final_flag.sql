-- head_inv.is_final: 1 on the last invoice of a client being deactivated,
-- written together with its remark text (error_dscrpt) and read by the
-- rebuild of an invoice, whatever language the remark was written in.
ALTER TABLE head_inv ADD COLUMN IF NOT EXISTS is_final integer NOT NULL DEFAULT 0;
