/*
 * Exercises Load end to end against a real temporary working directory, data directory and process
 * environment, plus WritePersistedLocalStoragePath and concurrent LoadOrCreateSecret. The
 * ConfigTest fixture unsets every variable in kConfigVars and changes into a fresh directory, so
 * neither the host environment nor a stray .env file can leak in. Tests call Load several times in
 * one process. Each table case opens its own ScopedEnvironment so the variables it sets or unsets
 * stay confined to that case, and the Failures loop also deletes the data directory so every case
 * starts without secrets.
 */
#include "config/config.hpp"

#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.hpp"
#include "config/secret_file.hpp"
#include "testing/environment.hpp"
#include "testing/temp_dir.hpp"

namespace tw::config {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

// Every variable Load reads for the configuration, and the fixture unsets them all. HOME and
// XDG_CONFIG_HOME are not listed, so tests that depend on them set them explicitly.
const char* const kConfigVars[] = {
    "DATABASE_URL",   "JWT_SECRET",      "ENCRYPTION_KEY", "FILE_STORAGE_PATH", "DEVICE_KEY_PATH", "NODE_DATA_DIR",
    "PORT",           "NODE_ROLE",       "NODE_AUTH_MODE", "COORDINATOR_URL",   "SERVER_NAME",     "BIND_ADDR",
    "SECURE_COOKIES", "STORAGE_BACKEND", "S3_ENDPOINT",    "S3_REGION",         "S3_BUCKET",       "S3_ACCESS_KEY",
    "S3_SECRET_KEY",  "S3_USE_SSL",      "S3_PATH_STYLE",  "TRUSTED_PROXIES",
};

// File names in `dir`, sorted so comparisons do not depend on the order in which the directory is
// iterated.
std::vector<std::string> listDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test runs in an empty working directory (so no stray .env is read) with every
// configuration variable unset and NODE_DATA_DIR pointing into it.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : cwd_(tmp_.path()) {
    for (const char* name : kConfigVars) env_.Unset(name);
    env_.Set("NODE_DATA_DIR", data_.string());
  }

  // Declared first because cwd_ and data_ are initialised from its path, and members are
  // initialised in declaration order.
  testing::TempDir tmp_;
  testing::ScopedEnvironment env_;
  testing::ScopedChdir cwd_;
  const fs::path data_ = tmp_ / "data";
};

TEST_F(ConfigTest, FirstStartCreatesDirectoryAndSecretsAndSecondStartReadsThem) {
  // A missing multi-level path checks that every directory Load creates gets mode 0700, not only
  // the leaf.
  const fs::path nested = tmp_ / "a" / "b" / "data";
  env_.Set("NODE_DATA_DIR", nested.string());

  Result<Config> first = Load();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(testing::FileMode(tmp_ / "a"), 0700u);
  EXPECT_EQ(testing::FileMode(nested), 0700u);
  EXPECT_EQ(listDir(nested), (std::vector<std::string>{"encryption_key", "jwt_secret"}));
  for (const char* name : {"jwt_secret", "encryption_key"}) {
    SCOPED_TRACE(name);
    std::string text = ReadFile(nested / name);
    // 32 random bytes encode to 44 base64 characters (11 groups of 4, the last one padded), and
    // the trailing newline makes 45 bytes.
    ASSERT_EQ(text.size(), 45u);
    EXPECT_EQ(text.back(), '\n');
    Result<std::string> raw = Base64Decode(text.substr(0, 44));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 32u);
    EXPECT_EQ(testing::FileMode(nested / name), 0600u);
  }
  const Config& c = *first;
  EXPECT_EQ(c.DataDir, nested.string());
  // The JWT secret is the file's base64 text itself, while the encryption key is the decoded 32
  // bytes.
  EXPECT_EQ(c.JWTSecret, ReadFile(nested / "jwt_secret").substr(0, 44));
  EXPECT_EQ(c.EncryptionKey, *Base64Decode(ReadFile(nested / "encryption_key").substr(0, 44)));
  // The two files hold independent random values rather than one secret used twice.
  EXPECT_NE(c.JWTSecret, Base64Encode(c.EncryptionKey));
  EXPECT_EQ(c.Role, "node");
  EXPECT_EQ(c.Port, "8080");
  EXPECT_EQ(c.BindAddr, "127.0.0.1");
  // With nothing set, the database, uploads and device key paths are all derived from the data
  // directory.
  EXPECT_EQ(c.DatabaseURL, (nested / "node.db").string());
  EXPECT_EQ(c.FileStoragePath, (nested / "uploads").string());
  EXPECT_EQ(c.DeviceKeyPath, (nested / "device_key").string());
  EXPECT_EQ(c.StorageBackend, "local");
  EXPECT_FALSE(c.SecureCookies);
  // The node role leaves every server-only field empty.
  EXPECT_EQ(c.AuthMode, "");
  EXPECT_EQ(c.CoordinatorURL, "");
  EXPECT_EQ(c.ServerName, "");
  EXPECT_EQ(c.S3Endpoint, "");
  EXPECT_EQ(c.S3Bucket, "");
  EXPECT_FALSE(c.S3UseSSL);
  EXPECT_FALSE(c.S3PathStyle);

  // A second start must read the existing files instead of generating new secrets.
  Result<Config> second = Load();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->JWTSecret, c.JWTSecret);
  EXPECT_EQ(second->EncryptionKey, c.EncryptionKey);

  // Surrounding white space in the files is not part of the secret.
  WriteFile(nested / "jwt_secret", "  " + c.JWTSecret + " \r\n");
  WriteFile(nested / "encryption_key", "\t" + Base64Encode(c.EncryptionKey) + "\r\n\n");
  Result<Config> third = Load();
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(third->JWTSecret, c.JWTSecret);
  EXPECT_EQ(third->EncryptionKey, c.EncryptionKey);
}

TEST_F(ConfigTest, EmptyEncryptionKeyFileStopsAndIsLeftAlone) {
  fs::create_directories(data_);
  const fs::path keyFile = data_ / "encryption_key";
  // A file holding only white space trims to empty, so Load must fail instead of replacing the
  // key.
  WriteFile(keyFile, " \n");

  Result<Config> cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(), keyFile.string() +
                                       " is empty — delete it to generate a new one, but note that a new encryption "
                                       "key makes existing secret fields unreadable");
  // The file is left byte for byte as it was.
  EXPECT_EQ(ReadFile(keyFile), " \n");
}

TEST_F(ConfigTest, VariablesWinOverSecretFilesWithoutTouchingThem) {
  fs::create_directories(data_);
  WriteFile(data_ / "encryption_key", Base64Encode(std::string(32, 'f')) + "\n");
  const std::string key(32, 'k');
  env_.Set("ENCRYPTION_KEY", Base64Encode(key));
  // A JWT secret taken from the environment keeps its surrounding spaces, unlike one read from a
  // file.
  env_.Set("JWT_SECRET", " used as given ");

  Result<Config> cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->EncryptionKey, key);
  EXPECT_EQ(cfg->JWTSecret, " used as given ");
  // The existing key file is not rewritten, and no jwt_secret file is created when the variable
  // supplies the secret.
  EXPECT_EQ(ReadFile(data_ / "encryption_key"), Base64Encode(std::string(32, 'f')) + "\n");
  EXPECT_FALSE(fs::exists(data_ / "jwt_secret"));
}

TEST_F(ConfigTest, Failures) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> set;
    std::vector<const char*> unset;
    std::string want;  // the whole message, or its start when it ends in "…"
    bool secretsMade;  // whether jwt_secret exists afterwards
  };
  // A regular file used as a parent. Creating a directory beneath it must fail, and the last case
  // relies on that.
  WriteFile(tmp_ / "plainfile", "x");
  const std::string plainFile = (tmp_ / "plainfile").string();
  const std::string underFile = plainFile + "/data";
  // secretsMade shows how far Load got before it failed: false means the check runs before
  // jwt_secret is created, true means after. For example, the short key still leaves jwt_secret
  // behind, so the JWT secret is created before ENCRYPTION_KEY is validated, while Postgres URLs
  // and a bad role are rejected earlier. A COORDINATOR_URL of "/" loses its trailing slash,
  // becomes empty and so counts as missing.
  const Case cases[] = {
      {"short key",
       {{"ENCRYPTION_KEY", Base64Encode(std::string(16, 'x'))}},
       {},
       "ENCRYPTION_KEY must decode to exactly 32 bytes, got 16 (generate one with: openssl rand "
       "-base64 32)",
       true},
      {"key not base64",
       {{"ENCRYPTION_KEY", "not base64!"}},
       {},
       "ENCRYPTION_KEY must be valid base64: illegal base64 data at input byte …",
       true},
      {"postgres",
       {{"DATABASE_URL", "postgresql://db/node"}},
       {},
       "DATABASE_URL points at Postgres, but a node stores its data in SQLite — leave "
       "DATABASE_URL unset (the database goes in the data directory) or give it a file path. "
       "Postgres is the coordination server's database, and it does not have this program's "
       "tables",
       false},
      {"postgres short scheme", {{"DATABASE_URL", "postgres://db"}}, {}, "DATABASE_URL points at …", false},
      {"role case", {{"NODE_ROLE", "Server"}}, {}, R"(NODE_ROLE must be "node" or "server", got "Server")", false},
      {"auth mode",
       {{"NODE_ROLE", "server"}, {"NODE_AUTH_MODE", "ldap"}},
       {},
       R"(NODE_AUTH_MODE must be "local" or "upstream", got "ldap")",
       true},
      {"upstream without url",
       {{"NODE_ROLE", "server"}, {"NODE_AUTH_MODE", "upstream"}, {"COORDINATOR_URL", "/"}},
       {},
       "NODE_AUTH_MODE=upstream needs COORDINATOR_URL — that is where sign-in goes",
       true},
      {"s3 missing",
       {{"STORAGE_BACKEND", "s3"}, {"S3_BUCKET", "b"}, {"S3_SECRET_KEY", "s"}},
       {},
       "required environment variable S3_ACCESS_KEY is not set",
       true},
      {"proxy not an address",
       {{"TRUSTED_PROXIES", "127.0.0.1, proxy.lan"}},
       {},
       R"(TRUSTED_PROXIES must list IP addresses, got "proxy.lan")",
       true},
      {"backend", {{"STORAGE_BACKEND", "gcs"}}, {}, R"(STORAGE_BACKEND must be "local" or "s3", got "gcs")", true},
      {"no home",
       {},
       {"NODE_DATA_DIR", "XDG_CONFIG_HOME", "HOME"},
       "locate a data directory (set NODE_DATA_DIR to choose one): …",
       false},
      {"data dir under a file",
       {{"NODE_DATA_DIR", underFile}},
       {},
       "create data directory " + underFile + ": mkdir " + plainFile + ": …",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped per case, so the case's settings and unsets are undone before the next case runs.
    testing::ScopedEnvironment scoped;
    // Removing the data directory each time lets secretsMade reflect only the current case.
    fs::remove_all(data_);
    for (const auto& [name, value] : c.set) scoped.Set(name, value);
    for (const char* name : c.unset) scoped.Unset(name);

    Result<Config> cfg = Load();
    ASSERT_FALSE(cfg);
    const std::string& got = cfg.error().message();
    if (c.want.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so its length is taken from the string instead of
      // being assumed to be 1.
      std::string prefix = c.want.substr(0, c.want.size() - std::string("…").size());
      EXPECT_TRUE(got.starts_with(prefix)) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(fs::exists(data_ / "jwt_secret"), c.secretsMade);
  }
}

TEST_F(ConfigTest, TrustedProxiesAreWrittenInOneFormEach) {
  env_.Set("TRUSTED_PROXIES", " 10.0.0.1,::FFFF:10.0.0.2  0:0::1,");
  auto cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->TrustedProxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "::1"}));
}

TEST_F(ConfigTest, BooleanVariables) {
  struct Case {
    const char* var;
    const char* value;  // nullptr: unset
    bool want;
  };
  // Only the exact lowercase words count. SECURE_COOKIES is false only when unset, empty or
  // "false". S3_USE_SSL defaults to true and is false only for "false". S3_PATH_STYLE is true only
  // for "true". So "0", "no", "FALSE" and "TRUE" do not mean what they look like.
  const Case cases[] = {
      {"SECURE_COOKIES", nullptr, false}, {"SECURE_COOKIES", "", false},     {"SECURE_COOKIES", "false", false},
      {"SECURE_COOKIES", "0", true},      {"SECURE_COOKIES", "no", true},    {"SECURE_COOKIES", "FALSE", true},
      {"S3_USE_SSL", nullptr, true},      {"S3_USE_SSL", "0", true},         {"S3_USE_SSL", "FALSE", true},
      {"S3_USE_SSL", "false", false},     {"S3_PATH_STYLE", nullptr, false}, {"S3_PATH_STYLE", "1", false},
      {"S3_PATH_STYLE", "TRUE", false},   {"S3_PATH_STYLE", "true", true},
  };
  // Selects the S3 backend with its required variables so that Load reads the S3 fields at all.
  // Endpoint and region are left to take their defaults.
  env_.Set("STORAGE_BACKEND", "s3");
  env_.Set("S3_BUCKET", "bucket");
  env_.Set("S3_ACCESS_KEY", "access");
  env_.Set("S3_SECRET_KEY", "secret");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + (c.value ? c.value : "(unset)"));
    testing::ScopedEnvironment scoped;
    if (c.value) scoped.Set(c.var, c.value);
    Result<Config> cfg = Load();
    ASSERT_TRUE(cfg) << cfg.error().message();
    const std::string var = c.var;
    // Picks the field that matches the variable under test.
    bool got = var == "SECURE_COOKIES" ? cfg->SecureCookies : var == "S3_USE_SSL" ? cfg->S3UseSSL : cfg->S3PathStyle;
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(cfg->S3Endpoint, "s3.amazonaws.com");
    EXPECT_EQ(cfg->S3Region, "us-east-1");
    EXPECT_EQ(cfg->S3Bucket, "bucket");
  }
}

TEST_F(ConfigTest, ServerRole) {
  env_.Set("NODE_ROLE", "server");
  Result<Config> cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  // By default the server role binds to every interface and uses local sign-in.
  EXPECT_EQ(cfg->BindAddr, "0.0.0.0");
  EXPECT_EQ(cfg->AuthMode, "local");
  EXPECT_EQ(cfg->CoordinatorURL, "");
  // The zeroed buffer and the byte held back keep the name NUL-terminated even if gethostname
  // truncates it. An empty host name makes Load fall back to a fixed name.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(cfg->ServerName, host[0] ? std::string(host) : "共享服务器");

  env_.Set("NODE_AUTH_MODE", "upstream");
  env_.Set("COORDINATOR_URL", "https://coord.example/base///");
  env_.Set("SERVER_NAME", "办公室");
  env_.Set("BIND_ADDR", "127.0.0.1");
  cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->AuthMode, "upstream");
  // Every trailing slash is stripped, not just one: base/// becomes base.
  EXPECT_EQ(cfg->CoordinatorURL, "https://coord.example/base");
  EXPECT_EQ(cfg->ServerName, "办公室");
  EXPECT_EQ(cfg->BindAddr, "127.0.0.1");
}

TEST_F(ConfigTest, NodeRoleNeverReadsServerVariables) {
  // An invalid auth mode does not fail Load, because the node role never reads it.
  env_.Set("NODE_AUTH_MODE", "nonsense");
  env_.Set("COORDINATOR_URL", "https://coord.example");
  env_.Set("SERVER_NAME", "x");
  Result<Config> cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->AuthMode, "");
  EXPECT_EQ(cfg->CoordinatorURL, "");
  EXPECT_EQ(cfg->ServerName, "");
}

TEST_F(ConfigTest, DataDirectoryDefaultsToUserConfigDirectory) {
  struct Case {
    const char* xdg;  // nullptr: unset
    std::string want;
  };
  const std::string home = (tmp_ / "home").string();
  const std::string xdg = (tmp_ / "xdg").string();
  // An unset, empty or relative XDG_CONFIG_HOME falls back to HOME/.config, and only an absolute
  // one is used.
  const Case cases[] = {
      {nullptr, home + "/.config/tarnwick"},
      {"", home + "/.config/tarnwick"},
      {"relative/cfg", home + "/.config/tarnwick"},
      {xdg.c_str(), xdg + "/tarnwick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    testing::ScopedEnvironment scoped;
    scoped.Unset("NODE_DATA_DIR");
    scoped.Set("HOME", home);
    if (c.xdg)
      scoped.Set("XDG_CONFIG_HOME", c.xdg);
    else
      scoped.Unset("XDG_CONFIG_HOME");
    Result<Config> cfg = Load();
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->DataDir, c.want);
    // The secrets are created in whichever directory was chosen.
    EXPECT_TRUE(fs::exists(fs::path(c.want) / "jwt_secret"));
  }
}

TEST_F(ConfigTest, DotenvNeverOverridesTheEnvironment) {
  // The .env file sits in the fixture's working directory, which is where Load looks for it.
  WriteFile(tmp_ / ".env",
            "NODE_ROLE=server\n"
            "PORT=9999\n"
            "SERVER_NAME=from-file\n"
            "BIND_ADDR=${LISTEN_HOST}\n");
  env_.Set("PORT", "7000");
  env_.Set("SERVER_NAME", "");  // set, though empty: the file must not fill it in
  env_.Set("LISTEN_HOST", "10.0.0.5");

  Result<Config> cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  // The fixture unsets NODE_ROLE, so the file's value applies.
  EXPECT_EQ(cfg->Role, "server");
  EXPECT_EQ(cfg->Port, "7000");
  EXPECT_NE(cfg->ServerName, "from-file");
  // The variable stays set, and empty, in the environment.
  EXPECT_EQ(std::string(::getenv("SERVER_NAME")), "");
  // The reference is resolved from the environment while the file is read.
  EXPECT_EQ(cfg->BindAddr, "10.0.0.5");
}

TEST_F(ConfigTest, PersistedStoragePath) {
  fs::create_directories(data_);
  // A quote in the path checks that it is JSON-escaped.
  ASSERT_TRUE(WritePersistedLocalStoragePath(data_.string(), "/srv/files \"new\""));
  EXPECT_EQ(ReadFile(data_ / "storage_settings.json"), R"({"localPath":"/srv/files \"new\""})");
  EXPECT_EQ(testing::FileMode(data_ / "storage_settings.json"), 0600u);
  // The atomic write leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(data_ / "storage_settings.json.tmp"));

  Result<Config> cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->FileStoragePath, "/srv/files \"new\"");

  // FILE_STORAGE_PATH takes precedence over the persisted path.
  env_.Set("FILE_STORAGE_PATH", "/from/env");
  cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->FileStoragePath, "/from/env");
  // Unset again so that the remaining loop sees only the file.
  env_.Unset("FILE_STORAGE_PATH");

  // Unparsable JSON, a non-object, and a missing, empty or non-string localPath all fall back to
  // the default uploads directory without failing Load.
  for (const char* bad : {"{not json", R"({"localPath":""})", R"({"localPath":5})", "[]", ""}) {
    SCOPED_TRACE(bad);
    WriteFile(data_ / "storage_settings.json", bad);
    cfg = Load();
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->FileStoragePath, (data_ / "uploads").string());
  }
}

// Eight threads race to create the same missing secret. The non-replacing write must make all of
// them return the one value that ended up in the file.
TEST(SecretFile, ConcurrentCreatorsAgreeOnOneSecret) {
  testing::TempDir tmp;
  const std::string path = (tmp / "encryption_key").string();
  constexpr int kThreads = 8;
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Result<std::string> s = LoadOrCreateSecret(path);
      got[i] = s ? *s : "error: " + s.error().message();
    });
  }
  for (auto& t : threads) t.join();
  // An error result also fails this comparison, since it never equals the file's content.
  for (const std::string& s : got) EXPECT_EQ(s + "\n", ReadFile(path));
  // No temporary file from the losing writers remains.
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"encryption_key"});
}

}  // namespace
}  // namespace tw::config
