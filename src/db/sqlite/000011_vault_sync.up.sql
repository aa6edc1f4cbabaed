-- Vaults sync between machines: names are labels only, and a deleted vault keeps its row.
CREATE TABLE password_vaults_old AS SELECT * FROM password_vaults;

DROP TABLE password_vaults;

CREATE TABLE password_vaults (
    id          TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    name        TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    is_default  BOOLEAN NOT NULL DEFAULT FALSE,
    created_at  DATETIME NOT NULL DEFAULT (now()),
    updated_at  DATETIME NOT NULL DEFAULT (now()),
    deleted_at  DATETIME
);

CREATE UNIQUE INDEX password_vaults_single_default_idx ON password_vaults (is_default)
    WHERE is_default;

INSERT INTO password_vaults (id, name, description, is_default, created_at, updated_at)
SELECT id, name, description, is_default, created_at, updated_at FROM password_vaults_old;

DROP TABLE password_vaults_old;
