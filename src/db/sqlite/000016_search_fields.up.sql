-- Full-text search over title, description, the values of plain-content fields and tag
-- names, for Chinese as well as English: a contentless trigram index fed by one view.
DROP TRIGGER resources_fts_insert;
DROP TRIGGER resources_fts_delete;
DROP TRIGGER resources_fts_update;
DROP TABLE resources_fts;

-- One row per resource (trashed ones included). A JSON node's field key is its member
-- name directly under the root, else its container's path without "$." and quotes, so the
-- items of a string list count as that list's values. Secret, password, file, image,
-- video and reference fields never reach the index.
CREATE VIEW resource_search_doc AS
SELECT r.rowid AS rid,
       r.title AS title,
       r.description AS description,
       COALESCE((
           SELECT group_concat(CAST(j.value AS TEXT), ' ')
           FROM json_tree(r.type_data) AS j
           WHERE j.type IN ('text', 'integer', 'real')
             AND (CASE WHEN j.path = '$' THEN j.key ELSE trim(substr(j.path, 3), '"') END) IN (
                 SELECT f.key FROM template_fields f
                 WHERE f.template_id = r.template_id
                   AND f.field_type IN ('text', 'textarea', 'markdown', 'code', 'url', 'number', 'select', 'stringlist'))
       ), '') AS body,
       COALESCE((
           SELECT group_concat(t.name, ' ')
           FROM resource_tags rt JOIN tags t ON t.id = rt.tag_id
           WHERE rt.resource_id = r.id
       ), '') AS tags
FROM resources r;

CREATE VIRTUAL TABLE resources_search USING fts5 (
    title, description, body, tags,
    content = '', contentless_delete = 1, tokenize = 'trigram'
);

CREATE TRIGGER resources_search_insert AFTER INSERT ON resources BEGIN
    INSERT INTO resources_search (rowid, title, description, body, tags)
    SELECT rid, title, description, body, tags FROM resource_search_doc WHERE rid = new.rowid;
END;

CREATE TRIGGER resources_search_delete AFTER DELETE ON resources BEGIN
    DELETE FROM resources_search WHERE rowid = old.rowid;
END;

CREATE TRIGGER resources_search_update AFTER UPDATE OF title, description, type_data, template_id ON resources BEGIN
    DELETE FROM resources_search WHERE rowid = old.rowid;
    INSERT INTO resources_search (rowid, title, description, body, tags)
    SELECT rid, title, description, body, tags FROM resource_search_doc WHERE rid = new.rowid;
END;

CREATE TRIGGER resources_search_tag_add AFTER INSERT ON resource_tags BEGIN
    DELETE FROM resources_search
    WHERE rowid IN (SELECT rowid FROM resources WHERE id = new.resource_id);
    INSERT INTO resources_search (rowid, title, description, body, tags)
    SELECT rid, title, description, body, tags FROM resource_search_doc
    WHERE rid IN (SELECT rowid FROM resources WHERE id = new.resource_id);
END;

CREATE TRIGGER resources_search_tag_remove AFTER DELETE ON resource_tags BEGIN
    DELETE FROM resources_search
    WHERE rowid IN (SELECT rowid FROM resources WHERE id = old.resource_id);
    INSERT INTO resources_search (rowid, title, description, body, tags)
    SELECT rid, title, description, body, tags FROM resource_search_doc
    WHERE rid IN (SELECT rowid FROM resources WHERE id = old.resource_id);
END;

CREATE TRIGGER resources_search_tag_rename AFTER UPDATE OF name ON tags BEGIN
    DELETE FROM resources_search
    WHERE rowid IN (SELECT r.rowid FROM resources r JOIN resource_tags rt ON rt.resource_id = r.id
                    WHERE rt.tag_id = new.id);
    INSERT INTO resources_search (rowid, title, description, body, tags)
    SELECT rid, title, description, body, tags FROM resource_search_doc
    WHERE rid IN (SELECT r.rowid FROM resources r JOIN resource_tags rt ON rt.resource_id = r.id
                  WHERE rt.tag_id = new.id);
END;

CREATE TRIGGER resources_search_field_add AFTER INSERT ON template_fields BEGIN
    DELETE FROM resources_search
    WHERE rowid IN (SELECT rowid FROM resources WHERE template_id = new.template_id);
    INSERT INTO resources_search (rowid, title, description, body, tags)
    SELECT rid, title, description, body, tags FROM resource_search_doc
    WHERE rid IN (SELECT rowid FROM resources WHERE template_id = new.template_id);
END;

CREATE TRIGGER resources_search_field_change AFTER UPDATE ON template_fields BEGIN
    DELETE FROM resources_search
    WHERE rowid IN (SELECT rowid FROM resources WHERE template_id IN (old.template_id, new.template_id));
    INSERT INTO resources_search (rowid, title, description, body, tags)
    SELECT rid, title, description, body, tags FROM resource_search_doc
    WHERE rid IN (SELECT rowid FROM resources WHERE template_id IN (old.template_id, new.template_id));
END;

CREATE TRIGGER resources_search_field_remove AFTER DELETE ON template_fields BEGIN
    DELETE FROM resources_search
    WHERE rowid IN (SELECT rowid FROM resources WHERE template_id = old.template_id);
    INSERT INTO resources_search (rowid, title, description, body, tags)
    SELECT rid, title, description, body, tags FROM resource_search_doc
    WHERE rid IN (SELECT rowid FROM resources WHERE template_id = old.template_id);
END;

INSERT INTO resources_search (rowid, title, description, body, tags)
SELECT rid, title, description, body, tags FROM resource_search_doc;
