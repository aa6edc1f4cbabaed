-- Keys for scripts and agents; only a hash of each key is kept.
CREATE TABLE api_keys (
    id           TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    user_id      TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    name         TEXT NOT NULL,
    prefix       TEXT NOT NULL,
    token_hash   TEXT NOT NULL UNIQUE,
    modules      TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(modules)),
    access       TEXT NOT NULL DEFAULT 'read' CHECK (access IN ('read', 'write')),
    created_at   DATETIME NOT NULL DEFAULT (now()),
    last_used_at DATETIME,
    expires_at   DATETIME,
    revoked_at   DATETIME
);

CREATE INDEX idx_api_keys_user ON api_keys (user_id);
