-- Invoices by account: the consolidation gathers, counts, stamps and sums
-- an account's client invoices by account number and consolidation date.
CREATE INDEX IF NOT EXISTS head_inv_account ON head_inv (b_account_num, consolidation_date);
