-- Conversations and grants belong to a space; a contact is unique per owner and space.
-- The three tables are rebuilt; existing rows go to the first linked space, or to the
-- local space when there is none.
CREATE TABLE conversations_old AS SELECT * FROM conversations;
CREATE TABLE messages_old AS SELECT * FROM messages;
CREATE TABLE resource_grants_old AS SELECT * FROM resource_grants;

DROP TABLE resource_grants;
DROP TABLE messages;
DROP TABLE conversations;

CREATE TABLE conversations (
    id                   TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    space_id             TEXT NOT NULL REFERENCES spaces (id) ON DELETE CASCADE,
    contact_user_id      TEXT NOT NULL,
    contact_username     TEXT NOT NULL,
    contact_display_name TEXT NOT NULL DEFAULT '',
    owner_id             TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    last_message_at      DATETIME,
    created_at           DATETIME NOT NULL DEFAULT (now()),
    updated_at           DATETIME NOT NULL DEFAULT (now()),
    UNIQUE (owner_id, space_id, contact_user_id)
);

CREATE INDEX idx_conversations_space ON conversations (space_id, owner_id);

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
    space_id        TEXT NOT NULL REFERENCES spaces (id) ON DELETE CASCADE,
    contact_user_id TEXT NOT NULL,
    resource_id     TEXT NOT NULL REFERENCES resources (id) ON DELETE CASCADE,
    message_id      TEXT NOT NULL REFERENCES messages (id) ON DELETE CASCADE,
    created_at      DATETIME NOT NULL DEFAULT (now()),
    PRIMARY KEY (contact_user_id, resource_id, message_id)
);

CREATE INDEX idx_resource_grants_lookup ON resource_grants (contact_user_id, resource_id);
CREATE INDEX idx_resource_grants_space ON resource_grants (space_id, contact_user_id);

INSERT INTO conversations (id, space_id, contact_user_id, contact_username, contact_display_name,
                           owner_id, last_message_at, created_at, updated_at)
SELECT id,
       COALESCE((SELECT s.id FROM spaces s WHERE s.kind = 'linked' ORDER BY s.sort_order, s.id LIMIT 1), 'local'),
       contact_user_id, contact_username, contact_display_name, owner_id, last_message_at,
       created_at, updated_at
FROM conversations_old;

INSERT INTO messages (id, conversation_id, direction, body, resource_id, resource_title, state, error,
                      attempts, sent_at, settled_at, read_at, created_at)
SELECT id, conversation_id, direction, body, resource_id, resource_title, state, error, attempts,
       sent_at, settled_at, read_at, created_at
FROM messages_old;

INSERT INTO resource_grants (space_id, contact_user_id, resource_id, message_id, created_at)
SELECT COALESCE((SELECT s.id FROM spaces s WHERE s.kind = 'linked' ORDER BY s.sort_order, s.id LIMIT 1), 'local'),
       contact_user_id, resource_id, message_id, created_at
FROM resource_grants_old;

DROP TABLE resource_grants_old;
DROP TABLE messages_old;
DROP TABLE conversations_old;
