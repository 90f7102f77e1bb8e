-- maintenance_message.message_type: the kind of a maintenance message as
-- the operator posted it (UserMsg operation 0 writes it; the listings send
-- 0 in its place).
ALTER TABLE maintenance_message ADD COLUMN IF NOT EXISTS message_type integer NOT NULL DEFAULT 0;
