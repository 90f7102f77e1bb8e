-- The deletion log's listing order: an operator's pages run by
-- (delete_time, idx_id) and each page starts after the last row's pair.
CREATE INDEX IF NOT EXISTS file_delete_logs_time ON file_delete_logs (delete_time, idx_id);
