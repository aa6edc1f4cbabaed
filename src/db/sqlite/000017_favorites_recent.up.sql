-- Each user's favourites and recently opened resources.
CREATE TABLE resource_favorites (
    user_id     TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    resource_id TEXT NOT NULL REFERENCES resources (id) ON DELETE CASCADE,
    created_at  DATETIME NOT NULL DEFAULT (now()),
    PRIMARY KEY (user_id, resource_id)
);

CREATE TABLE resource_views (
    user_id     TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    resource_id TEXT NOT NULL REFERENCES resources (id) ON DELETE CASCADE,
    viewed_at   DATETIME NOT NULL DEFAULT (now()),
    PRIMARY KEY (user_id, resource_id)
);

CREATE INDEX idx_resource_views_recent ON resource_views (user_id, viewed_at DESC);
