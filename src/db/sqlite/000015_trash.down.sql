DROP INDEX idx_resources_deleted_at;
ALTER TABLE resources DROP COLUMN deleted_on;
ALTER TABLE resources DROP COLUMN deleted_at;
