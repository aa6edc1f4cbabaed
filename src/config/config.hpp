// The node's configuration: one record read once at start from environment variables
// (with an optional `.env` file in the working directory) and from files the node keeps
// in its data directory. Nothing re-reads the environment afterwards.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace tw::config {

struct Config {
  std::string DatabaseURL;
  std::string JWTSecret;      // signing uses these bytes as they are, not a decoding of them
  std::string EncryptionKey;  // exactly 32 raw bytes
  std::string FileStoragePath;
  std::string DeviceKeyPath;
  std::string DataDir;
  std::string Port;
  std::string Role;            // "node" or "server"
  std::string AuthMode;        // server role: "local" or "upstream"; empty in the node role
  std::string CoordinatorURL;  // server role only, without trailing "/"
  std::string ServerName;      // server role only
  std::string BindAddr;
  bool SecureCookies = false;
  std::vector<std::string> TrustedProxies;  // peers whose forwarding headers are believed
  std::string StorageBackend;               // "local" or "s3"
  // Set only when StorageBackend is "s3".
  std::string S3Endpoint;
  std::string S3Region;
  std::string S3Bucket;
  std::string S3AccessKey;
  std::string S3SecretKey;
  bool S3UseSSL = false;
  bool S3PathStyle = false;
};

// Merges ./.env into the environment, settles and creates the data directory, creates
// the two machine secrets there on first use, and validates every variable. May change
// the process environment, so call it before other threads start.
Result<Config> Load();

// The per-user configuration directory: $XDG_CONFIG_HOME, else ~/.config. A relative
// $XDG_CONFIG_HOME is ignored, as the XDG base-directory rules ask.
Result<std::string> UserConfigDir();

// Records where the local attachment store now lives (storage_settings.json in
// `dataDir`, mode 0600, replacing earlier content). Takes effect at the next Load.
Result<> WritePersistedLocalStoragePath(const std::string& dataDir, const std::string& path);

}  // namespace tw::config
