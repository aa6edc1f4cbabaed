/*
 * Builds the node's Config from environment variables, filling defaults under a data directory and
 * reading or generating secrets there when variables are absent. Load checks values as it goes and
 * returns the first error. The data directory is created before any secret or default path inside
 * it is used. The role and the storage backend decide which further settings are required: sign-in
 * settings for the server role, credentials for S3.
 */
#include "config/config.hpp"

#include <arpa/inet.h>

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>

#include "base/encoding.hpp"
#include "base/file.hpp"
#include "config/dotenv.hpp"
#include "config/secret_file.hpp"
#include "config/storage_settings.hpp"

namespace tw::config {
namespace {

constexpr size_t kEncryptionKeyBytes = 32;
constexpr const char* kDefaultS3Endpoint = "s3.amazonaws.com";
constexpr const char* kFallbackServerName = "共享服务器";

// The variable's value; "" when it is unset.
std::string env(const char* name) {
  const char* v = ::getenv(name);
  // A variable set to the empty string reads the same as an unset one, so envOr also falls back on
  // empty values.
  return v == nullptr ? std::string() : std::string(v);
}

std::string envOr(const char* name, const char* fallback) {
  std::string v = env(name);
  return v.empty() ? std::string(fallback) : v;
}

std::string joinPath(const std::string& dir, const char* name) {
  // lexically_normal collapses doubled slashes and "." parts without touching the filesystem.
  return (std::filesystem::path(dir) / name).lexically_normal().string();
}

std::string hostName() {
  // The buffer is zero-filled and gethostname gets one byte less, so the name stays NUL-terminated
  // even when truncated.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return kFallbackServerName;
  return buf;
}

Result<std::string> encryptionKey(const std::string& dataDir) {
  std::string text = env("ENCRYPTION_KEY");
  if (text.empty()) {
    // The variable takes precedence; otherwise the text comes from the encryption_key file in the
    // data directory.
    TW_ASSIGN_OR_RETURN(text, LoadOrCreateSecret(joinPath(dataDir, "encryption_key")));
  }
  TW_ASSIGN_OR_RETURN(std::string key, Base64Decode(text), "ENCRYPTION_KEY must be valid base64: %w");
  // 32 bytes is 44 characters of padded base64. Any other decoded length is refused with the size
  // that was found.
  if (key.size() != kEncryptionKeyBytes) {
    return Unexpected(
        Errorf("ENCRYPTION_KEY must decode to exactly %d bytes, got %d (generate one with: openssl "
               "rand -base64 32)",
               kEncryptionKeyBytes, key.size()));
  }
  return key;
}

Result<> readServerSettings(Config& cfg) {
  cfg.AuthMode = envOr("NODE_AUTH_MODE", "local");
  if (cfg.AuthMode != "local" && cfg.AuthMode != "upstream") {
    return Unexpected(Errorf("NODE_AUTH_MODE must be %q or %q, got %q", "local", "upstream", cfg.AuthMode));
  }
  cfg.CoordinatorURL = env("COORDINATOR_URL");
  while (cfg.CoordinatorURL.ends_with('/')) cfg.CoordinatorURL.pop_back();
  if (cfg.AuthMode == "upstream" && cfg.CoordinatorURL.empty()) {
    return Unexpected(Errorf("NODE_AUTH_MODE=%s needs COORDINATOR_URL — that is where sign-in goes", "upstream"));
  }
  cfg.ServerName = env("SERVER_NAME");
  // When SERVER_NAME is empty the host name is used, falling back to a fixed name if the lookup
  // fails or returns nothing.
  if (cfg.ServerName.empty()) cfg.ServerName = hostName();
  return Ok();
}

Result<> readS3Settings(Config& cfg) {
  struct Required {
    const char* name;
    std::string* field;
  };
  // Variables are checked in order and the first missing one is reported. Fields read before it
  // remain set in cfg.
  for (const Required& r : {Required{"S3_BUCKET", &cfg.S3Bucket}, Required{"S3_ACCESS_KEY", &cfg.S3AccessKey},
                            Required{"S3_SECRET_KEY", &cfg.S3SecretKey}}) {
    *r.field = env(r.name);
    if (r.field->empty()) {
      return Unexpected(Errorf("required environment variable %s is not set", r.name));
    }
  }
  cfg.S3Endpoint = envOr("S3_ENDPOINT", kDefaultS3Endpoint);
  cfg.S3Region = envOr("S3_REGION", "us-east-1");
  // SSL stays on unless the value is exactly "false". Path style stays off unless it is exactly
  // "true".
  cfg.S3UseSSL = env("S3_USE_SSL") != "false";
  cfg.S3PathStyle = env("S3_PATH_STYLE") == "true";
  return Ok();
}

// TRUSTED_PROXIES: IP addresses separated by commas or spaces.
Result<std::vector<std::string>> trustedProxies(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    // Commas, spaces and tabs all separate items. Consecutive separators give empty items, which
    // are skipped.
    size_t end = text.find_first_of(", \t", i);
    if (end == std::string_view::npos) end = text.size();
    std::string item(text.substr(i, end - i));
    // When no separator is left, i passes the end and the loop stops.
    i = end + 1;
    if (item.empty()) continue;
    char buf[INET6_ADDRSTRLEN];
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, item.c_str(), &v4) == 1) {
      // Each address is rewritten in inet_ntop's canonical form; for example, "2001:DB8:0:0::1"
      // becomes "2001:db8::1".
      out.emplace_back(inet_ntop(AF_INET, &v4, buf, sizeof buf));
    } else if (inet_pton(AF_INET6, item.c_str(), &v6) == 1) {
      if (IN6_IS_ADDR_V4MAPPED(&v6)) {  // the server writes such peers as IPv4
        // The IPv4 address sits in the last four bytes of an IPv4-mapped IPv6 address.
        memcpy(&v4, &v6.s6_addr[12], 4);
        out.emplace_back(inet_ntop(AF_INET, &v4, buf, sizeof buf));
      } else {
        out.emplace_back(inet_ntop(AF_INET6, &v6, buf, sizeof buf));
      }
    } else {
      return Unexpected(Errorf("TRUSTED_PROXIES must list IP addresses, got %q", item));
    }
  }
  return out;
}

}  // namespace

Result<std::string> UserConfigDir() {
  std::string xdg = env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and HOME is used instead.
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = env("HOME");
  if (!home.empty()) return home + "/.config";
  return Unexpected(Error::New("neither $XDG_CONFIG_HOME nor $HOME is set"));
}

Result<Config> Load() {
  // This runs before any variable is read.
  LoadDotenv(".env");

  Config cfg;
  cfg.DataDir = env("NODE_DATA_DIR");
  if (cfg.DataDir.empty()) {
    TW_ASSIGN_OR_RETURN(std::string base, UserConfigDir(),
                        "locate a data directory (set NODE_DATA_DIR to choose one): %w");
    // With HOME=/home/u and no XDG_CONFIG_HOME this gives /home/u/.config/tarnwick.
    cfg.DataDir = joinPath(base, "tarnwick");
  }

  cfg.Role = envOr("NODE_ROLE", "node");
  if (cfg.Role != "node" && cfg.Role != "server") {
    return Unexpected(Errorf("NODE_ROLE must be %q or %q, got %q", "node", "server", cfg.Role));
  }

  // The directory is created with mode 0700 before any secret file or default path inside it is
  // used.
  TW_TRY(MakeDirs(cfg.DataDir, 0700), "create data directory %s: %w", cfg.DataDir);

  const std::string databaseURL = env("DATABASE_URL");
  // Only Postgres URLs are refused. Any other non-empty value is used as the database path
  // unchanged.
  if (databaseURL.starts_with("postgres://") || databaseURL.starts_with("postgresql://")) {
    return Unexpected(
        Error::New("DATABASE_URL points at Postgres, but a node stores its data in SQLite — leave "
                   "DATABASE_URL unset (the database goes in the data directory) or give it a file path. "
                   "Postgres is the coordination server's database, and it does not have this program's "
                   "tables"));
  }

  cfg.JWTSecret = env("JWT_SECRET");
  if (cfg.JWTSecret.empty()) {
    TW_ASSIGN_OR_RETURN(cfg.JWTSecret, LoadOrCreateSecret(joinPath(cfg.DataDir, "jwt_secret")));
  }
  TW_ASSIGN_OR_RETURN(cfg.EncryptionKey, encryptionKey(cfg.DataDir));

  cfg.StorageBackend = envOr("STORAGE_BACKEND", "local");

  cfg.FileStoragePath = env("FILE_STORAGE_PATH");
  // The precedence is the variable, then the path persisted in the data directory, then "uploads"
  // under it.
  if (cfg.FileStoragePath.empty()) cfg.FileStoragePath = ReadPersistedLocalStoragePath(cfg.DataDir);
  if (cfg.FileStoragePath.empty()) cfg.FileStoragePath = joinPath(cfg.DataDir, "uploads");
  cfg.DatabaseURL = databaseURL.empty() ? joinPath(cfg.DataDir, "node.db") : databaseURL;
  cfg.DeviceKeyPath = env("DEVICE_KEY_PATH");
  if (cfg.DeviceKeyPath.empty()) cfg.DeviceKeyPath = joinPath(cfg.DataDir, "device_key");

  cfg.Port = envOr("PORT", "8080");
  // Without BIND_ADDR, the server role listens on all interfaces and a node only on loopback.
  cfg.BindAddr = envOr("BIND_ADDR", cfg.Role == "server" ? "0.0.0.0" : "127.0.0.1");
  const std::string secureCookies = env("SECURE_COOKIES");
  // Cookies are secure for any non-empty value other than "false", so they are off by default,
  // unlike S3_USE_SSL.
  cfg.SecureCookies = !secureCookies.empty() && secureCookies != "false";

  TW_ASSIGN_OR_RETURN(cfg.TrustedProxies, trustedProxies(env("TRUSTED_PROXIES")));

  // Sign-in settings are read and checked only for the server role.
  if (cfg.Role == "server") TW_TRY(readServerSettings(cfg));

  // The backend name is checked last, so an unknown STORAGE_BACKEND is reported only after every
  // earlier check has passed.
  if (cfg.StorageBackend == "s3") {
    TW_TRY(readS3Settings(cfg));
  } else if (cfg.StorageBackend != "local") {
    return Unexpected(Errorf("STORAGE_BACKEND must be %q or %q, got %q", "local", "s3", cfg.StorageBackend));
  }
  return cfg;
}

}  // namespace tw::config
