-- The coordination server this machine is linked to: at most one row.
CREATE TABLE node_link (
    id          INTEGER PRIMARY KEY CHECK (id = 1),
    server_url  TEXT NOT NULL,
    device_id   TEXT NOT NULL,
    device_name TEXT NOT NULL DEFAULT '',
    linked_at   DATETIME NOT NULL DEFAULT (now())
);
