DROP TABLE resource_views;
DROP TABLE resource_favorites;
