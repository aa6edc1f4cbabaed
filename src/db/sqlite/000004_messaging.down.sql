DROP TABLE resource_grants;
DROP TABLE messages;
DROP TABLE conversations;
