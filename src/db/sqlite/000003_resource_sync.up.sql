-- Sync stamps of resources and attachments, and the record of deletions.
ALTER TABLE resources ADD COLUMN version_vector TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(version_vector));
ALTER TABLE resources ADD COLUMN content_hash BLOB;
ALTER TABLE resources ADD COLUMN is_stub BOOLEAN NOT NULL DEFAULT FALSE;

ALTER TABLE attachments ADD COLUMN content_hash BLOB;

CREATE TABLE tombstones (
    resource_id    TEXT PRIMARY KEY NOT NULL,
    version_vector TEXT NOT NULL CHECK (json_valid(version_vector)),
    deleted_at     DATETIME NOT NULL DEFAULT (now())
);
