DROP TABLE user_modules;
