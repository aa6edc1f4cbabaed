/*
 * Opens a node's stores in a fixed order and ends the process through log::Fatalf on the first
 * failure, so OpenStores only returns a filled Stores. The data-directory lock is taken first,
 * then the migrated database, the keyring and a check of the encryption key, then the attachment
 * store, whose concrete type decides which typed pointer is set, and finally the device identity.
 * A local store is swept last, through an attachments::Repo built over the database opened
 * earlier.
 */
#include "node/stores.hpp"

#include "attachments/repo.hpp"
#include "base/log.hpp"
#include "crypto/encryptor.hpp"
#include "db/migrate.hpp"
#include "devices/fingerprint.hpp"
#include "node/desktop.hpp"
#include "node/file_store.hpp"
#include "storage/local.hpp"
#include "storage/s3.hpp"

namespace tw::node {
namespace {

// Connects and then migrates on that same connection before returning it, so a caller never gets
// an unmigrated schema.
std::unique_ptr<db::Database> openDatabase(const config::Config& cfg) {
  auto database = db::Connect(cfg.DatabaseURL);
  if (!database) log::Fatalf("database: %v", database.error());
  if (auto migrated = db::Migrate(**database); !migrated) log::Fatalf("migrate: %v", migrated.error());
  return std::move(*database);
}

// Sets the store and exactly one of its typed views.
void openFileStore(const config::Config& cfg, Stores& out) {
  if (cfg.StorageBackend == "s3") {
    storage::S3Config s3cfg;
    s3cfg.endpoint = cfg.S3Endpoint;
    s3cfg.region = cfg.S3Region;
    s3cfg.bucket = cfg.S3Bucket;
    s3cfg.accessKey = cfg.S3AccessKey;
    s3cfg.secretKey = cfg.S3SecretKey;
    s3cfg.useSSL = cfg.S3UseSSL;
    s3cfg.pathStyle = cfg.S3PathStyle;
    auto s3 = storage::NewS3Backend(Context::Background(), s3cfg);
    if (!s3) log::Fatalf("storage: %v", s3.error());
    // The raw pointer is taken before the move, because *s3 is empty afterwards; files keeps
    // ownership and s3Files only borrows it. The local branch below keeps the same order.
    out.s3Files = s3->get();
    out.files = std::move(*s3);
    return;
  }
  auto local = storage::NewLocalBackend(cfg.FileStoragePath);
  if (!local) log::Fatalf("storage: %v", local.error());
  out.localFiles = local->get();
  out.files = std::move(*local);
}

}  // namespace

Stores OpenStores(const config::Config& cfg) {
  Stores out;
  out.lock = takeDataDir(cfg.DataDir);
  out.database = openDatabase(cfg);

  auto keyring = accountkey::Keyring::Open(cfg.DataDir + "/account_key", cfg.EncryptionKey);
  if (!keyring) log::Fatalf("account key: %v", keyring.error());
  out.keyring = std::move(*keyring);
  // Checked here so that a key the field encryptor refuses stops the start.
  if (auto fieldEncryptor = crypto::Encryptor::New(cfg.EncryptionKey); !fieldEncryptor) {
    log::Fatalf("crypto: %v", fieldEncryptor.error());
  }
  openFileStore(cfg, out);

  auto identity = nodelink::LoadOrCreateIdentity(cfg.DeviceKeyPath);
  if (!identity) log::Fatalf("device identity: %v", identity.error());
  out.identity = std::move(*identity);
  log::Printf("this machine's fingerprint: %s", devices::HumanFingerprint(out.identity->Fingerprint()));

  // Only a local backend is swept; with S3, localFiles stays null and this is skipped.
  if (out.localFiles) {
    attachments::Repo rows(*out.database);
    SweepLocalStore(cfg, *out.localFiles, rows);
  }
  return out;
}

}  // namespace tw::node
