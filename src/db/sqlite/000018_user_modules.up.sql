-- The modules each user has installed. Users who existed before get every module there was.
CREATE TABLE user_modules (
    user_id    TEXT PRIMARY KEY NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    modules    TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(modules)),
    updated_at DATETIME NOT NULL DEFAULT (now())
);

INSERT INTO user_modules (user_id, modules)
SELECT id, '["bookmarks","passwords","docs","files","snippets","ai","it","custom"]' FROM users;
