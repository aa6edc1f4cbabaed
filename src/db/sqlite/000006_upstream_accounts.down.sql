DROP INDEX users_upstream_id_key;
ALTER TABLE users DROP COLUMN upstream_id;
