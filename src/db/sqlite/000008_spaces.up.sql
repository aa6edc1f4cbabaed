-- Spaces: the local one, and one per coordination-server account. A link recorded by
-- version 2 becomes a linked space that takes over the local space's resources and
-- tombstones, its default flag and the machine's account key.
CREATE TABLE spaces (
    id               TEXT PRIMARY KEY NOT NULL,
    name             TEXT NOT NULL,
    kind             TEXT NOT NULL CHECK (kind IN ('local', 'linked')),
    server_url       TEXT NOT NULL DEFAULT '',
    username         TEXT NOT NULL DEFAULT '',
    device_id        TEXT NOT NULL DEFAULT '',
    device_name      TEXT NOT NULL DEFAULT '',
    password         TEXT NOT NULL DEFAULT '',
    uses_machine_key BOOLEAN NOT NULL DEFAULT 0,
    is_default       BOOLEAN NOT NULL DEFAULT 0,
    sort_order       INTEGER NOT NULL DEFAULT 0,
    created_at       DATETIME NOT NULL DEFAULT (now())
);

CREATE UNIQUE INDEX idx_spaces_server_account ON spaces (server_url, username)
    WHERE kind = 'linked';

INSERT INTO spaces (id, name, kind, uses_machine_key, is_default, sort_order)
VALUES ('local', '本机', 'local', 1, 1, 0);

INSERT INTO spaces (id, name, kind, server_url, device_id, device_name, sort_order)
SELECT 'space-' || device_id, server_url, 'linked', server_url, device_id, device_name, 1
FROM node_link;

UPDATE spaces SET is_default = 0, uses_machine_key = 0
WHERE id = 'local' AND EXISTS (SELECT 1 FROM spaces WHERE kind = 'linked');
UPDATE spaces SET is_default = 1, uses_machine_key = 1 WHERE kind = 'linked';

ALTER TABLE resources ADD COLUMN space_id TEXT NOT NULL DEFAULT 'local' REFERENCES spaces (id) ON DELETE RESTRICT;
ALTER TABLE tombstones ADD COLUMN space_id TEXT NOT NULL DEFAULT 'local' REFERENCES spaces (id) ON DELETE RESTRICT;

UPDATE resources SET space_id = (SELECT id FROM spaces WHERE kind = 'linked')
WHERE EXISTS (SELECT 1 FROM spaces WHERE kind = 'linked');
UPDATE tombstones SET space_id = (SELECT id FROM spaces WHERE kind = 'linked')
WHERE EXISTS (SELECT 1 FROM spaces WHERE kind = 'linked');

CREATE INDEX idx_resources_space ON resources (space_id);
CREATE INDEX idx_tombstones_space ON tombstones (space_id);

DROP TABLE node_link;
