-- Copies of a resource that lost a sync conflict, kept for the user to look at.
CREATE TABLE resource_conflict_versions (
    id             TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    resource_id    TEXT NOT NULL REFERENCES resources (id) ON DELETE CASCADE,
    space_id       TEXT NOT NULL DEFAULT 'local' REFERENCES spaces (id) ON DELETE CASCADE,
    side           TEXT NOT NULL CHECK (side IN ('local', 'remote')),
    from_device    TEXT NOT NULL DEFAULT '',
    title          TEXT NOT NULL,
    description    TEXT NOT NULL DEFAULT '',
    type_data      TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(type_data)),
    tags           TEXT NOT NULL DEFAULT '[]',
    attachments    INTEGER NOT NULL DEFAULT 0,
    content_hash   BLOB,
    version_vector TEXT NOT NULL DEFAULT '{}',
    archived_at    DATETIME NOT NULL DEFAULT (now())
);

CREATE INDEX idx_conflict_versions_resource ON resource_conflict_versions (resource_id, archived_at DESC);
