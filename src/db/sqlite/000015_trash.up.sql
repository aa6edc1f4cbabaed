-- A deleted resource stays in the trash until it is purged.
ALTER TABLE resources ADD COLUMN deleted_at DATETIME;
ALTER TABLE resources ADD COLUMN deleted_on TEXT NOT NULL DEFAULT '';

CREATE INDEX idx_resources_deleted_at ON resources (deleted_at) WHERE deleted_at IS NOT NULL;
