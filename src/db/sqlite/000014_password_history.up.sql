-- Earlier values of password fields, as the sealed envelopes they were stored as.
CREATE TABLE password_history (
    id          TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    resource_id TEXT NOT NULL REFERENCES resources (id) ON DELETE CASCADE,
    field_key   TEXT NOT NULL,
    envelope    TEXT NOT NULL CHECK (json_valid(envelope)),
    replaced_at DATETIME NOT NULL DEFAULT (now())
);

CREATE INDEX idx_password_history_field ON password_history (resource_id, field_key, replaced_at);
