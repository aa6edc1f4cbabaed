-- Adds :n resources (shell parameter ?1) owned by the user ?2 to a node's database, with mixed
-- built-in templates, Chinese and English text and 1-3 tags each out of every tag present. Run
-- by the sqlite3 shell while the node is stopped. The triggers fill the search index; tag links go
-- in first so that each resource is indexed once, with its tags, when it is inserted.
PRAGMA synchronous = OFF;
BEGIN;

CREATE TEMP TABLE tag_pick AS SELECT row_number() OVER (ORDER BY rowid) - 1 AS n, id FROM tags;
CREATE TEMP TABLE words AS SELECT
  '["数据库","服务器","备份","监控","部署","网络","安全","日志","缓存","容器","集群","接口",
    "文档","笔记","项目","计划","设计","测试","性能","存储","消息","队列","权限","配置"]' AS zh,
  '["database","server","backup","monitor","deploy","network","security","logging","cache",
    "container","cluster","gateway","document","planning","design","testing","storage","message",
    "queue","access","config","pipeline","snapshot","replica","migration","firewall","proxy",
    "certificate","webhook","scheduler"]' AS en;

-- One row per resource: its number, id, template number 1-9, a few word picks and its text.
CREATE TEMP TABLE gen AS
WITH seq AS (SELECT value AS i FROM generate_series(1, ?1)),
picks AS (
  SELECT i,
         printf('%08x-%04x-4%03x-a%03x-%012x', (i * 2654435761) % 4294967296, i % 65536, i % 4096,
                (i * 7) % 4096, i) AS id,
         (i / 3) % 9 + 1 AS tpl,
         json_extract(zh, '$[' || (i % 24) || ']') AS z1,
         json_extract(zh, '$[' || ((i / 24) % 24) || ']') AS z2,
         json_extract(zh, '$[' || ((i * 7 + 3) % 24) || ']') AS z3,
         json_extract(en, '$[' || (i % 30) || ']') AS e1,
         json_extract(en, '$[' || ((i / 30) % 30) || ']') AS e2,
         json_extract(en, '$[' || ((i * 11 + 5) % 30) || ']') AS e3
  FROM seq, words
)
SELECT i, id, tpl, z1, z2, z3, e1, e2, e3,
       CASE WHEN i % 2 = 0 THEN z1 || e2 || ' ' || z3 || ' #' || i
            ELSE upper(substr(e1, 1, 1)) || substr(e1, 2) || ' ' || e2 || ' ' || z2 || ' #' || i END AS title,
       '用于' || z1 || '与' || z2 || '的' || e3 || ' notes, covering ' || e1 || ' and ' || e2 ||
         ' for team ' || (i % 97) || '。' AS description,
       z3 || '和' || z1 || '：' || e2 || ' ' || e3 || ' checklist, 第' || (i % 50) || '项' AS sentence
FROM picks;

INSERT INTO resource_tags (resource_id, tag_id)
SELECT g.id, (SELECT id FROM tag_pick WHERE n = (g.i * 31 + j.k * 97 + g.i / 7) % (SELECT count(*) FROM tag_pick))
FROM gen g, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2) j
WHERE j.k <= g.i % 3;

INSERT INTO resources (id, title, template_id, description, type_data, owner_id, visibility,
                       created_at, updated_at)
SELECT id, title, printf('00000000-0000-4000-9000-%012d', tpl), description,
       CASE tpl
         WHEN 1 THEN json_object('url', 'https://example.org/' || e1 || '/' || i, 'notes', sentence)
         WHEN 2 THEN json_object('host', e1 || '-' || (i % 50) || '.internal',
                                 'ip', '10.' || (i / 65536 % 256) || '.' || (i / 256 % 256) || '.' || (i % 256),
                                 'username', e2, 'port', 1024 + i % 60000)
         WHEN 3 THEN json_object('notes', sentence)
         WHEN 4 THEN json_object('content', '# ' || title || char(10) || char(10) || sentence || char(10) ||
                                            '- ' || e3 || char(10) || '- ' || z2)
         WHEN 5 THEN json_object('transport', json_extract('["stdio","http","sse"]', '$[' || (i % 3) || ']'),
                                 'endpoint', 'run-' || e1 || '-tool --port ' || (4000 + i % 1000), 'notes', sentence)
         WHEN 6 THEN json_object('source', 'files://' || e2 || '/' || z1 || '/' || i, 'notes', sentence)
         WHEN 7 THEN json_object('content', '## ' || z1 || ' skill' || char(10) || sentence)
         WHEN 8 THEN json_object('model', 'model-' || (i % 5), 'systemPrompt', '你是一个' || z2 || '助手。You help with ' || e3 || '.',
                                 'notes', sentence)
         ELSE json_object('content', 'def ' || e1 || '_' || i || '():' || char(10) || '    return "' || z1 || '"',
                          'notes', sentence)
       END,
       ?2, CASE WHEN i % 10 = 0 THEN 'shared' ELSE 'private' END,
       strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i * 97, 'unixepoch'),
       strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i * 97 + (i * 13) % 86400, 'unixepoch')
FROM gen;

UPDATE tags SET last_used_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now');
COMMIT;
