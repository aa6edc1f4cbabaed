-- The built-in login template. A user's own template already called 登录 keeps its name;
-- the built-in one is then called 登录（内置）.
INSERT INTO templates (id, name, description, icon, allows_attachments)
VALUES ('00000000-0000-4000-9000-000000000010',
        CASE WHEN EXISTS (SELECT 1 FROM templates WHERE name = '登录') THEN '登录（内置）' ELSE '登录' END,
        '网站或服务的账号密码', '🔑', FALSE);

INSERT INTO template_fields (template_id, key, label, field_type, options, required, sort_order) VALUES
    ('00000000-0000-4000-9000-000000000010', 'url', '网址', 'url', '[]', FALSE, 0),
    ('00000000-0000-4000-9000-000000000010', 'username', '用户名', 'text', '[]', FALSE, 1),
    ('00000000-0000-4000-9000-000000000010', 'password', '密码', 'password', '[]', TRUE, 2),
    ('00000000-0000-4000-9000-000000000010', 'notes', '备注', 'textarea', '[]', FALSE, 3);
