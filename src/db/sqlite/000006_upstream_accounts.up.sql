-- Members of an upstream shared server are known by their account id there.
ALTER TABLE users ADD COLUMN upstream_id TEXT;

CREATE UNIQUE INDEX users_upstream_id_key ON users (upstream_id) WHERE upstream_id IS NOT NULL;
