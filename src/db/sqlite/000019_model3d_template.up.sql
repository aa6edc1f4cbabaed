-- The built-in 3D model template. A user's own template already called 3D 模型 keeps its
-- name; the built-in one is then called 3D 模型（内置）.
INSERT INTO templates (id, name, description, icon, allows_attachments)
VALUES ('00000000-0000-4000-9000-000000000011',
        CASE WHEN EXISTS (SELECT 1 FROM templates WHERE name = '3D 模型') THEN '3D 模型（内置）' ELSE '3D 模型' END,
        'STL / OBJ / GLB / 3MF 模型文件，附预览图', '🧊', TRUE);

INSERT INTO template_fields (template_id, key, label, field_type, options, required, sort_order) VALUES
    ('00000000-0000-4000-9000-000000000011', 'model', '模型文件', 'file', '[]', FALSE, 0),
    ('00000000-0000-4000-9000-000000000011', 'preview', '预览图', 'image', '[]', FALSE, 1),
    ('00000000-0000-4000-9000-000000000011', 'source', '来源', 'url', '[]', FALSE, 2),
    ('00000000-0000-4000-9000-000000000011', 'notes', '备注', 'textarea', '[]', FALSE, 3);
