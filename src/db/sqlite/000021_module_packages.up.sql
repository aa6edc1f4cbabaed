-- Uploaded module packages.
CREATE TABLE module_packages (
    id          TEXT PRIMARY KEY NOT NULL,
    manifest    TEXT NOT NULL CHECK (json_valid(manifest)),
    uploaded_by TEXT REFERENCES users (id) ON DELETE SET NULL,
    created_at  DATETIME NOT NULL DEFAULT (now()),
    updated_at  DATETIME NOT NULL DEFAULT (now())
);
