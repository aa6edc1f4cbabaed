-- Conversations with contacts, their messages, and read grants for offered resources.
CREATE TABLE conversations (
    id                   TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    contact_user_id      TEXT NOT NULL,
    contact_username     TEXT NOT NULL,
    contact_display_name TEXT NOT NULL DEFAULT '',
    owner_id             TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    last_message_at      DATETIME,
    created_at           DATETIME NOT NULL DEFAULT (now()),
    updated_at           DATETIME NOT NULL DEFAULT (now()),
    UNIQUE (owner_id, contact_user_id)
);

CREATE TABLE messages (
    id              TEXT PRIMARY KEY NOT NULL,
    conversation_id TEXT NOT NULL REFERENCES conversations (id) ON DELETE CASCADE,
    direction       TEXT NOT NULL CHECK (direction IN ('out', 'in')),
    body            TEXT NOT NULL DEFAULT '',
    resource_id     TEXT,
    resource_title  TEXT NOT NULL DEFAULT '',
    state           TEXT NOT NULL CHECK (state IN ('queued', 'sent', 'failed', 'received')),
    error           TEXT NOT NULL DEFAULT '',
    attempts        INTEGER NOT NULL DEFAULT 0,
    sent_at         DATETIME NOT NULL,
    settled_at      DATETIME,
    read_at         DATETIME,
    created_at      DATETIME NOT NULL DEFAULT (now())
);

CREATE INDEX idx_messages_conversation ON messages (conversation_id, sent_at);
CREATE INDEX idx_messages_queued ON messages (state) WHERE state IN ('queued', 'failed');

CREATE TABLE resource_grants (
    contact_user_id TEXT NOT NULL,
    resource_id     TEXT NOT NULL REFERENCES resources (id) ON DELETE CASCADE,
    message_id      TEXT NOT NULL REFERENCES messages (id) ON DELETE CASCADE,
    created_at      DATETIME NOT NULL DEFAULT (now()),
    PRIMARY KEY (contact_user_id, resource_id, message_id)
);

CREATE INDEX idx_resource_grants_lookup ON resource_grants (contact_user_id, resource_id);
