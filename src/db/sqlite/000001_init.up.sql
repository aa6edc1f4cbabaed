-- Base schema: accounts, templates, resources, tags, attachments, navigation, file-format
-- icons, password vaults, a first full-text index, and the built-in rows.

CREATE TABLE users (
    id            TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    username      TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    display_name  TEXT NOT NULL,
    role          TEXT NOT NULL DEFAULT 'user' CHECK (role IN ('admin', 'user')),
    created_at    DATETIME NOT NULL DEFAULT (now()),
    updated_at    DATETIME NOT NULL DEFAULT (now())
);

CREATE TABLE templates (
    id                 TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    name               TEXT NOT NULL UNIQUE,
    description        TEXT NOT NULL DEFAULT '',
    icon               TEXT NOT NULL DEFAULT '📄',
    allows_attachments BOOLEAN NOT NULL DEFAULT FALSE,
    enabled            BOOLEAN NOT NULL DEFAULT TRUE,
    icon_resource_id   TEXT REFERENCES resources (id) ON DELETE SET NULL,
    created_at         DATETIME NOT NULL DEFAULT (now()),
    updated_at         DATETIME NOT NULL DEFAULT (now())
);

CREATE TABLE template_fields (
    id                    TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    template_id           TEXT NOT NULL REFERENCES templates (id) ON DELETE CASCADE,
    key                   TEXT NOT NULL,
    label                 TEXT NOT NULL,
    field_type            TEXT NOT NULL CHECK (field_type IN ('text', 'textarea', 'markdown', 'code', 'url', 'number', 'secret', 'select', 'file', 'reference', 'image', 'video', 'stringlist', 'password')),
    options               TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(options)),
    required              BOOLEAN NOT NULL DEFAULT FALSE,
    sort_order            INTEGER NOT NULL DEFAULT 0,
    reference_template_id TEXT REFERENCES templates (id) ON DELETE SET NULL,
    UNIQUE (template_id, key)
);

CREATE TABLE resources (
    id               TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    title            TEXT NOT NULL,
    template_id      TEXT NOT NULL REFERENCES templates (id) ON DELETE RESTRICT,
    description      TEXT NOT NULL DEFAULT '',
    type_data        TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(type_data)),
    owner_id         TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    visibility       TEXT NOT NULL DEFAULT 'private' CHECK (visibility IN ('private', 'shared')),
    icon_resource_id TEXT REFERENCES resources (id) ON DELETE SET NULL,
    created_at       DATETIME NOT NULL DEFAULT (now()),
    updated_at       DATETIME NOT NULL DEFAULT (now())
);

CREATE INDEX idx_resources_template ON resources (template_id);
CREATE INDEX idx_resources_owner ON resources (owner_id);
CREATE INDEX idx_resources_updated ON resources (updated_at DESC);

CREATE TABLE tags (
    id           TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    name         TEXT NOT NULL UNIQUE,
    description  TEXT NOT NULL DEFAULT '',
    color        TEXT NOT NULL DEFAULT '#6b7280',
    last_used_at DATETIME
);

CREATE TABLE tag_parents (
    tag_id    TEXT NOT NULL REFERENCES tags (id) ON DELETE CASCADE,
    parent_id TEXT NOT NULL REFERENCES tags (id) ON DELETE CASCADE,
    PRIMARY KEY (tag_id, parent_id)
);

CREATE INDEX tag_parents_parent_id_idx ON tag_parents (parent_id);

CREATE TABLE resource_tags (
    resource_id TEXT NOT NULL REFERENCES resources (id) ON DELETE CASCADE,
    tag_id      TEXT NOT NULL REFERENCES tags (id) ON DELETE CASCADE,
    PRIMARY KEY (resource_id, tag_id)
);

CREATE INDEX idx_resource_tags_tag ON resource_tags (tag_id);

CREATE TABLE attachments (
    id            TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    resource_id   TEXT NOT NULL REFERENCES resources (id) ON DELETE CASCADE,
    storage_path  TEXT NOT NULL,
    original_name TEXT NOT NULL,
    size_bytes    INTEGER NOT NULL,
    mime_type     TEXT NOT NULL,
    field_key     TEXT,
    uploaded_by   TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    uploaded_at   DATETIME NOT NULL DEFAULT (now())
);

CREATE INDEX idx_attachments_resource ON attachments (resource_id);
CREATE UNIQUE INDEX idx_attachments_resource_field ON attachments (resource_id, field_key)
    WHERE field_key IS NOT NULL;

CREATE TABLE nav_items (
    id                  TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    kind                TEXT NOT NULL CHECK (kind IN ('group', 'link')),
    label               TEXT NOT NULL,
    template_id         TEXT REFERENCES templates (id) ON DELETE SET NULL,
    default_template_id TEXT REFERENCES templates (id) ON DELETE SET NULL,
    tag_mode            TEXT NOT NULL DEFAULT 'any' CHECK (tag_mode IN ('any', 'all')),
    color               TEXT,
    sort_order          INTEGER NOT NULL DEFAULT 0,
    created_at          DATETIME NOT NULL DEFAULT (now()),
    updated_at          DATETIME NOT NULL DEFAULT (now())
);

CREATE TABLE nav_item_groups (
    nav_item_id TEXT NOT NULL REFERENCES nav_items (id) ON DELETE CASCADE,
    group_id    TEXT NOT NULL REFERENCES nav_items (id) ON DELETE CASCADE,
    sort_order  INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (nav_item_id, group_id)
);

CREATE INDEX nav_item_groups_group_id_idx ON nav_item_groups (group_id);

CREATE TABLE nav_item_tags (
    nav_item_id TEXT NOT NULL REFERENCES nav_items (id) ON DELETE CASCADE,
    tag_id      TEXT NOT NULL REFERENCES tags (id) ON DELETE CASCADE,
    PRIMARY KEY (nav_item_id, tag_id)
);

CREATE INDEX nav_item_tags_tag_id_idx ON nav_item_tags (tag_id);

CREATE TABLE file_format_icons (
    id               TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    extension        TEXT NOT NULL UNIQUE,
    format_name      TEXT NOT NULL,
    description      TEXT NOT NULL DEFAULT '',
    icon_resource_id TEXT NOT NULL REFERENCES resources (id) ON DELETE CASCADE,
    created_at       DATETIME NOT NULL DEFAULT (now()),
    updated_at       DATETIME NOT NULL DEFAULT (now())
);

CREATE TABLE password_vaults (
    id          TEXT PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
    name        TEXT NOT NULL UNIQUE,
    description TEXT NOT NULL DEFAULT '',
    is_default  BOOLEAN NOT NULL DEFAULT FALSE,
    created_at  DATETIME NOT NULL DEFAULT (now()),
    updated_at  DATETIME NOT NULL DEFAULT (now())
);

CREATE UNIQUE INDEX password_vaults_single_default_idx ON password_vaults (is_default)
    WHERE is_default;

-- Title and description only, over the resource rows themselves.
CREATE VIRTUAL TABLE resources_fts USING fts5 (
    title, description, content = 'resources', content_rowid = 'rowid'
);

CREATE TRIGGER resources_fts_insert AFTER INSERT ON resources BEGIN
    INSERT INTO resources_fts (rowid, title, description)
    VALUES (new.rowid, new.title, new.description);
END;

CREATE TRIGGER resources_fts_delete AFTER DELETE ON resources BEGIN
    INSERT INTO resources_fts (resources_fts, rowid, title, description)
    VALUES ('delete', old.rowid, old.title, old.description);
END;

CREATE TRIGGER resources_fts_update AFTER UPDATE OF title, description ON resources BEGIN
    INSERT INTO resources_fts (resources_fts, rowid, title, description)
    VALUES ('delete', old.rowid, old.title, old.description);
    INSERT INTO resources_fts (rowid, title, description)
    VALUES (new.rowid, new.title, new.description);
END;

-- Built-in templates: fixed ids, the same on every node.
INSERT INTO templates (id, name, description, icon, allows_attachments) VALUES
    ('00000000-0000-4000-9000-000000000001', '书签', '带网址和备注的收藏项', '🔖', FALSE),
    ('00000000-0000-4000-9000-000000000002', 'IT 资产', '主机 / 账号 / 密码等运维资产', '🖥️', FALSE),
    ('00000000-0000-4000-9000-000000000003', '文件', '可挂附件的文件资源', '📁', TRUE),
    ('00000000-0000-4000-9000-000000000004', 'Markdown', 'Markdown 文档', '📝', FALSE),
    ('00000000-0000-4000-9000-000000000005', 'MCP', 'MCP 服务 / 工具', '🔌', FALSE),
    ('00000000-0000-4000-9000-000000000006', 'RAG', 'RAG 数据源', '📚', FALSE),
    ('00000000-0000-4000-9000-000000000007', 'Skill', 'Skill 定义', '🧠', FALSE),
    ('00000000-0000-4000-9000-000000000008', 'Agent', 'AI Agent 配置', '🤖', FALSE),
    ('00000000-0000-4000-9000-000000000009', '代码片段', '代码片段', '💻', FALSE);

INSERT INTO template_fields (template_id, key, label, field_type, options, required, sort_order) VALUES
    ('00000000-0000-4000-9000-000000000001', 'url', '网址', 'url', '[]', TRUE, 0),
    ('00000000-0000-4000-9000-000000000001', 'notes', '备注', 'textarea', '[]', FALSE, 1),
    ('00000000-0000-4000-9000-000000000002', 'host', '主机名', 'text', '[]', FALSE, 0),
    ('00000000-0000-4000-9000-000000000002', 'ip', 'IP', 'text', '[]', FALSE, 1),
    ('00000000-0000-4000-9000-000000000002', 'username', '用户名', 'text', '[]', FALSE, 2),
    ('00000000-0000-4000-9000-000000000002', 'port', '端口', 'number', '[]', FALSE, 3),
    ('00000000-0000-4000-9000-000000000002', 'secret', '密码 / 密钥', 'secret', '[]', FALSE, 4),
    ('00000000-0000-4000-9000-000000000003', 'notes', '备注', 'textarea', '[]', FALSE, 0),
    ('00000000-0000-4000-9000-000000000004', 'content', '正文', 'markdown', '[]', TRUE, 0),
    ('00000000-0000-4000-9000-000000000005', 'transport', '连接方式', 'select', '["stdio", "http", "sse"]', FALSE, 0),
    ('00000000-0000-4000-9000-000000000005', 'endpoint', '地址 / 启动命令', 'text', '[]', FALSE, 1),
    ('00000000-0000-4000-9000-000000000005', 'notes', '备注', 'textarea', '[]', FALSE, 2),
    ('00000000-0000-4000-9000-000000000006', 'source', '数据源', 'text', '[]', FALSE, 0),
    ('00000000-0000-4000-9000-000000000006', 'notes', '备注', 'textarea', '[]', FALSE, 1),
    ('00000000-0000-4000-9000-000000000007', 'content', '内容', 'markdown', '[]', TRUE, 0),
    ('00000000-0000-4000-9000-000000000008', 'model', '模型', 'text', '[]', FALSE, 0),
    ('00000000-0000-4000-9000-000000000008', 'systemPrompt', '系统提示词', 'markdown', '[]', FALSE, 1),
    ('00000000-0000-4000-9000-000000000008', 'notes', '备注', 'textarea', '[]', FALSE, 2),
    ('00000000-0000-4000-9000-000000000009', 'content', '代码', 'code', '[]', TRUE, 0),
    ('00000000-0000-4000-9000-000000000009', 'notes', '备注', 'textarea', '[]', FALSE, 1);

INSERT INTO nav_items (id, kind, label, template_id, color, sort_order) VALUES
    ('00000000-0000-4000-8000-000000000001', 'group', '文档', NULL, NULL, 0),
    ('00000000-0000-4000-8000-000000000002', 'group', 'AI', NULL, NULL, 1),
    ('00000000-0000-4000-8000-000000000003', 'group', 'Coding', NULL, NULL, 2),
    ('00000000-0000-4000-8000-000000000011', 'link', 'Markdown', '00000000-0000-4000-9000-000000000004', '#3b82f6', 0),
    ('00000000-0000-4000-8000-000000000012', 'link', 'MCP', '00000000-0000-4000-9000-000000000005', '#8b5cf6', 0),
    ('00000000-0000-4000-8000-000000000013', 'link', 'RAG', '00000000-0000-4000-9000-000000000006', '#14b8a6', 1),
    ('00000000-0000-4000-8000-000000000014', 'link', 'Skill', '00000000-0000-4000-9000-000000000007', '#f59e0b', 2),
    ('00000000-0000-4000-8000-000000000015', 'link', 'Agent', '00000000-0000-4000-9000-000000000008', '#ec4899', 3);

INSERT INTO nav_item_groups (nav_item_id, group_id, sort_order) VALUES
    ('00000000-0000-4000-8000-000000000011', '00000000-0000-4000-8000-000000000001', 0),
    ('00000000-0000-4000-8000-000000000012', '00000000-0000-4000-8000-000000000002', 0),
    ('00000000-0000-4000-8000-000000000013', '00000000-0000-4000-8000-000000000002', 1),
    ('00000000-0000-4000-8000-000000000014', '00000000-0000-4000-8000-000000000002', 2),
    ('00000000-0000-4000-8000-000000000015', '00000000-0000-4000-8000-000000000002', 3);

INSERT INTO password_vaults (name, description, is_default)
VALUES ('默认', '未指定分组的密码字段使用这个密钥库', TRUE);
