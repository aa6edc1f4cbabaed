/*
 * Implements Store over one SQLite database, with every query going through db::Database or a
 * db::Tx. Expiry times for sessions, challenges and device tokens are stored as whole Unix
 * seconds, and each lookup accepts a row only while its expiry is strictly greater than now. Purge
 * deletes rows whose expiry is at or below now. Device registration, status changes and challenge
 * issue run in transactions so that their reads and writes go together. OpenSqliteStore connects,
 * applies the single embedded migration, then wraps the database. NewSqliteStore expects a
 * database that MigrateStore has already brought up to date.
 */
#include "coordinator/sqlite_store.hpp"

#include "base/uuid.hpp"
#include "db/migrate.hpp"

namespace tw::coordinator {

namespace {

// Expiry times are whole Unix seconds, so that they compare as numbers.
constexpr const char* kSchema1 = R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  display_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_at DATETIME NOT NULL DEFAULT (now())
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_unix INTEGER NOT NULL
);
CREATE INDEX sessions_account ON sessions(account_id);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  public_key TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL DEFAULT 'node',
  sync_address TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL,
  last_seen_at DATETIME,
  created_at DATETIME NOT NULL DEFAULT (now())
);
CREATE INDEX devices_account ON devices(account_id);
CREATE TABLE challenges (
  nonce TEXT PRIMARY KEY,
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  expires_unix INTEGER NOT NULL,
  seq INTEGER NOT NULL
);
CREATE INDEX challenges_device ON challenges(device_id);
CREATE TABLE device_tokens (
  token_hash TEXT PRIMARY KEY,
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  expires_unix INTEGER NOT NULL
);
CREATE INDEX device_tokens_device ON device_tokens(device_id);
CREATE TABLE contacts (
  id TEXT PRIMARY KEY,
  requester_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  addressee_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  pair TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL,
  blocked_by TEXT NOT NULL DEFAULT '',
  blocked_from TEXT NOT NULL DEFAULT '',
  created_at DATETIME NOT NULL DEFAULT (now()),
  updated_at DATETIME NOT NULL DEFAULT (now())
);
CREATE INDEX contacts_requester ON contacts(requester_id);
CREATE INDEX contacts_addressee ON contacts(addressee_id);
)sql";

// Truncates to whole seconds. With an expiry 10.9 s after the epoch, 10 is stored, and at now =
// 10.5 s the check 10 > 10 already fails.
int64_t unixSeconds(Time t) { return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); }

// The key that makes one relation per pair of accounts, whichever asked.
std::string pairKey(const std::string& a, const std::string& b) { return a < b ? a + ":" + b : b + ":" + a; }

// Scans in the order of kAccountCols, so the two must be changed together.
Result<Account> scanAccount(const db::Row& r) {
  Account a;
  TW_TRY(r.Scan(a.id, a.username, a.displayName, a.passwordHash, a.createdAt));
  return a;
}
constexpr const char* kAccountCols = "id, username, display_name, password_hash, created_at";

// Scans in the order of TW_DEVICE_COLS, which is a macro so that it can be pasted into string
// literals.
Result<Device> scanDevice(const db::Row& r) {
  Device d;
  TW_TRY(r.Scan(d.id, d.accountId, d.name, d.publicKey, d.kind, d.syncAddress, d.status, d.lastSeenAt, d.createdAt));
  return d;
}
#define TW_DEVICE_COLS "id, account_id, name, public_key, kind, sync_address, status, last_seen_at, created_at"

// Scans in the order of TW_CONTACT_COLS.
Result<Contact> scanContact(const db::Row& r) {
  Contact c;
  TW_TRY(r.Scan(c.id, c.requesterId, c.addresseeId, c.status, c.blockedBy, c.blockedFrom, c.createdAt, c.updatedAt));
  return c;
}
#define TW_CONTACT_COLS "id, requester_id, addressee_id, status, blocked_by, blocked_from, created_at, updated_at"

// Turns the database's no-rows error into the store's ErrNotFound and passes every other result
// through unchanged.
template <class T>
Result<T> notFoundIfNoRows(Result<T> r) {
  if (!r && Is(r.error(), db::ErrNoRows)) return Unexpected(ErrNotFound);
  return r;
}

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(std::unique_ptr<db::Database> db) : db_(std::move(db)) {}

  Result<Account> CreateAccount(const std::string& username, const std::string& displayName,
                                const std::string& passwordHash) override {
    // The username column is COLLATE NOCASE, so "Alice" and "alice" collide. The resulting unique
    // violation becomes ErrUsernameTaken.
    auto row = db_->QueryRow(std::string("INSERT INTO accounts (id, username, display_name, password_hash) "
                                         "VALUES (?1, ?2, ?3, ?4) RETURNING ") +
                                 kAccountCols,
                             uuid::NewV4(), username, displayName, passwordHash);
    if (!row) {
      if (db::IsUniqueViolation(row.error())) return Unexpected(ErrUsernameTaken);
      return Unexpected(row.error());
    }
    return scanAccount(*row);
  }
  Result<Account> AccountByUsername(const std::string& username) override {
    // Because of the column's NOCASE collation, this lookup ignores ASCII case.
    TW_ASSIGN_OR_RETURN(auto row,
                        notFoundIfNoRows(db_->QueryRow(
                            std::string("SELECT ") + kAccountCols + " FROM accounts WHERE username = ?1", username)));
    return scanAccount(row);
  }
  Result<Account> AccountByID(const std::string& id) override {
    TW_ASSIGN_OR_RETURN(auto row, notFoundIfNoRows(db_->QueryRow(
                                      std::string("SELECT ") + kAccountCols + " FROM accounts WHERE id = ?1", id)));
    return scanAccount(row);
  }

  Result<> PutSession(const std::string& tokenHash, const std::string& accountId, Time expires) override {
    TW_TRY(db_->Exec("INSERT INTO sessions (token_hash, account_id, expires_unix) VALUES (?1, ?2, ?3)", tokenHash,
                     accountId, unixSeconds(expires)));
    return Ok();
  }
  Result<std::string> SessionAccount(const std::string& tokenHash, Time now) override {
    // Returns ErrNotFound both for an unknown hash and for an expired session.
    TW_ASSIGN_OR_RETURN(auto row, notFoundIfNoRows(db_->QueryRow(
                                      "SELECT account_id FROM sessions WHERE token_hash = ?1 AND expires_unix > ?2",
                                      tokenHash, unixSeconds(now))));
    return row.String(0);
  }
  Result<> DeleteSession(const std::string& tokenHash) override {
    TW_TRY(db_->Exec("DELETE FROM sessions WHERE token_hash = ?1", tokenHash));
    return Ok();
  }

  Result<Device> RegisterDevice(const Device& d) override {
    // If the public key is already registered, that row is returned unchanged, whichever account
    // it belongs to and whatever name or kind was passed. Otherwise the device is active when its
    // account has no active device yet, and pending when it has one. The count and the insert
    // share a transaction.
    return db_->Transaction([&](db::Tx& tx) -> Result<Device> {
      auto existing = tx.QueryRow("SELECT " TW_DEVICE_COLS " FROM devices WHERE public_key = ?1", d.publicKey);
      if (existing) return scanDevice(*existing);
      if (!Is(existing.error(), db::ErrNoRows)) return Unexpected(existing.error());
      TW_ASSIGN_OR_RETURN(auto active, tx.QueryRow("SELECT count(*) FROM devices WHERE account_id = ?1 AND status = ?2",
                                                   d.accountId, kActive));
      const char* status = active.Int(0) == 0 ? kActive : kPending;
      TW_ASSIGN_OR_RETURN(auto row,
                          tx.QueryRow("INSERT INTO devices (id, account_id, name, public_key, kind, "
                                      "sync_address, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                                      "RETURNING " TW_DEVICE_COLS,
                                      uuid::NewV4(), d.accountId, d.name, d.publicKey, d.kind, d.syncAddress, status));
      return scanDevice(row);
    });
  }
  Result<Device> DeviceByID(const std::string& id) override {
    TW_ASSIGN_OR_RETURN(auto row,
                        notFoundIfNoRows(db_->QueryRow("SELECT " TW_DEVICE_COLS " FROM devices WHERE id = ?1", id)));
    return scanDevice(row);
  }
  // Sorting by created_at, then id, gives a stable order even when creation times tie.
  Result<std::vector<Device>> DevicesOf(const std::string& accountId) override {
    std::vector<Device> out;
    TW_TRY(db_->Each(
        "SELECT " TW_DEVICE_COLS " FROM devices WHERE account_id = ?1 ORDER BY created_at, id",
        [&](const db::Row& r) -> Result<> {
          TW_ASSIGN_OR_RETURN(auto d, scanDevice(r));
          out.push_back(std::move(d));
          return Ok();
        },
        accountId));
    return out;
  }
  Result<> SetDeviceStatus(const std::string& id, const std::string& status) override {
    // Any status other than active also deletes the device's bearer tokens and outstanding
    // challenges in the same transaction. A pending or revoked device therefore loses its existing
    // tokens at once. An unknown id gives ErrNotFound and changes nothing.
    return db_->Transaction([&](db::Tx& tx) -> Result<> {
      TW_ASSIGN_OR_RETURN(auto res, tx.Exec("UPDATE devices SET status = ?2 WHERE id = ?1", id, status));
      if (res.rowsAffected == 0) return Unexpected(ErrNotFound);
      if (status != kActive) {
        TW_TRY(tx.Exec("DELETE FROM device_tokens WHERE device_id = ?1", id));
        TW_TRY(tx.Exec("DELETE FROM challenges WHERE device_id = ?1", id));
      }
      return Ok();
    });
  }
  Result<> TouchDevice(const std::string& id, Time at) override {
    // An unknown id updates no row and still returns Ok.
    TW_TRY(db_->Exec("UPDATE devices SET last_seen_at = ?2 WHERE id = ?1", id, at));
    return Ok();
  }
  Result<> DeleteDevice(const std::string& id) override {
    // The schema's ON DELETE CASCADE covers the device's challenges and tokens.
    TW_ASSIGN_OR_RETURN(auto res, db_->Exec("DELETE FROM devices WHERE id = ?1", id));
    if (res.rowsAffected == 0) return Unexpected(ErrNotFound);
    return Ok();
  }

  Result<> PutChallenge(const std::string& nonce, const std::string& deviceId, Time expires,
                        size_t maxPerDevice) override {
    // Removes the device's expired challenges, then trims the rest to the newest maxPerDevice - 1
    // by seq, so that the insert leaves at most maxPerDevice. When maxPerDevice is 0, all earlier
    // challenges go and the new one is the only one left. The expiry cut-off here uses Now(), not
    // a passed time.
    return db_->Transaction([&](db::Tx& tx) -> Result<> {
      TW_TRY(
          tx.Exec("DELETE FROM challenges WHERE device_id = ?1 AND expires_unix <= ?2", deviceId, unixSeconds(Now())));
      TW_TRY(
          tx.Exec("DELETE FROM challenges WHERE device_id = ?1 AND seq NOT IN "
                  "(SELECT seq FROM challenges WHERE device_id = ?1 ORDER BY seq DESC LIMIT ?2)",
                  deviceId, static_cast<int64_t>(maxPerDevice > 0 ? maxPerDevice - 1 : 0)));
      // seq is one more than the largest seq across all devices, so it orders challenges globally,
      // not per device.
      TW_TRY(
          tx.Exec("INSERT INTO challenges (nonce, device_id, expires_unix, seq) VALUES (?1, ?2, ?3, "
                  "(SELECT coalesce(max(seq), 0) + 1 FROM challenges))",
                  nonce, deviceId, unixSeconds(expires)));
      return Ok();
    });
  }
  Result<bool> TakeChallenge(const std::string& nonce, const std::string& deviceId, Time now) override {
    // The nonce is deleted before it is checked, so each nonce can be used only once. It is
    // consumed even when it belongs to another device or has expired, and in those cases the
    // result is false. An unknown nonce also gives false rather than an error.
    TW_ASSIGN_OR_RETURN(auto rows, db_->Query("DELETE FROM challenges WHERE nonce = ?1 RETURNING device_id, "
                                              "expires_unix",
                                              nonce));
    if (rows.empty()) return false;
    return rows[0].String(0) == deviceId && rows[0].Int(1) > unixSeconds(now);
  }

  Result<> PutToken(const std::string& tokenHash, const std::string& deviceId, Time expires) override {
    TW_TRY(db_->Exec("INSERT INTO device_tokens (token_hash, device_id, expires_unix) VALUES (?1, ?2, ?3)", tokenHash,
                     deviceId, unixSeconds(expires)));
    return Ok();
  }
  Result<Device> TokenDevice(const std::string& tokenHash, Time now) override {
    // The join returns the device whatever its status. A device that has left active has no tokens
    // anyway, because SetDeviceStatus deletes them.
    TW_ASSIGN_OR_RETURN(
        auto row,
        notFoundIfNoRows(db_->QueryRow(
            "SELECT d.id, d.account_id, d.name, d.public_key, d.kind, d.sync_address, d.status, d.last_seen_at, "
            "d.created_at FROM device_tokens t JOIN devices d ON d.id = t.device_id "
            "WHERE t.token_hash = ?1 AND t.expires_unix > ?2",
            tokenHash, unixSeconds(now))));
    return scanDevice(row);
  }

  Result<Contact> CreateContact(const std::string& requesterId, const std::string& addresseeId) override {
    // pair is UNIQUE, so a second request between the same two accounts, from either side, fails
    // with the database's own error. Here that error is not translated.
    TW_ASSIGN_OR_RETURN(auto row, db_->QueryRow("INSERT INTO contacts (id, requester_id, addressee_id, pair, status) "
                                                "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING " TW_CONTACT_COLS,
                                                uuid::NewV4(), requesterId, addresseeId,
                                                pairKey(requesterId, addresseeId), kContactPending));
    return scanContact(row);
  }
  Result<Contact> ContactByID(const std::string& id) override {
    TW_ASSIGN_OR_RETURN(auto row,
                        notFoundIfNoRows(db_->QueryRow("SELECT " TW_CONTACT_COLS " FROM contacts WHERE id = ?1", id)));
    return scanContact(row);
  }
  // Finds the relation whichever account is a and whichever is b, because pairKey orders the two
  // ids.
  Result<Contact> ContactBetween(const std::string& a, const std::string& b) override {
    TW_ASSIGN_OR_RETURN(auto row, notFoundIfNoRows(db_->QueryRow(
                                      "SELECT " TW_CONTACT_COLS " FROM contacts WHERE pair = ?1", pairKey(a, b))));
    return scanContact(row);
  }
  Result<std::vector<Contact>> ContactsOf(const std::string& accountId) override {
    std::vector<Contact> out;
    TW_TRY(db_->Each(
        "SELECT " TW_CONTACT_COLS
        " FROM contacts WHERE requester_id = ?1 OR addressee_id = ?1 "
        "ORDER BY created_at, id",
        [&](const db::Row& r) -> Result<> {
          TW_ASSIGN_OR_RETURN(auto c, scanContact(r));
          out.push_back(std::move(c));
          return Ok();
        },
        accountId));
    return out;
  }
  Result<> UpdateContact(const Contact& c) override {
    TW_ASSIGN_OR_RETURN(auto res, db_->Exec("UPDATE contacts SET status = ?2, blocked_by = ?3, blocked_from = ?4, "
                                            "updated_at = now() WHERE id = ?1",
                                            c.id, c.status, c.blockedBy, c.blockedFrom));
    if (res.rowsAffected == 0) return Unexpected(ErrNotFound);
    return Ok();
  }
  Result<> DeleteContact(const std::string& id) override {
    TW_ASSIGN_OR_RETURN(auto res, db_->Exec("DELETE FROM contacts WHERE id = ?1", id));
    if (res.rowsAffected == 0) return Unexpected(ErrNotFound);
    return Ok();
  }
  // For each accepted relation, returns the account on the other side from accountId.
  Result<std::vector<std::string>> AcceptedContacts(const std::string& accountId) override {
    std::vector<std::string> out;
    TW_TRY(db_->Each(
        "SELECT CASE WHEN requester_id = ?1 THEN addressee_id ELSE requester_id END FROM contacts "
        "WHERE (requester_id = ?1 OR addressee_id = ?1) AND status = ?2",
        [&](const db::Row& r) -> Result<> {
          out.push_back(r.String(0));
          return Ok();
        },
        accountId, kContactAccepted));
    return out;
  }

  // The three deletes run as separate statements, not as one transaction.
  Result<> Purge(Time now) override {
    int64_t t = unixSeconds(now);
    TW_TRY(db_->Exec("DELETE FROM sessions WHERE expires_unix <= ?1", t));
    TW_TRY(db_->Exec("DELETE FROM challenges WHERE expires_unix <= ?1", t));
    TW_TRY(db_->Exec("DELETE FROM device_tokens WHERE expires_unix <= ?1", t));
    return Ok();
  }

 private:
  std::unique_ptr<db::Database> db_;
};

}  // namespace

Result<> MigrateStore(db::Database& db) {
  // The whole schema is a single embedded up-migration.
  const db::SourceFile files[] = {{"000001_init.up.sql", kSchema1}};
  TW_ASSIGN_OR_RETURN(auto migrations, db::ParseMigrations(files));
  db::MigrateOptions options;
  options.source = &migrations;
  options.rebuildSearchIndex = false;
  return db::Migrate(db, options);
}

std::unique_ptr<Store> NewSqliteStore(std::unique_ptr<db::Database> db) {
  return std::make_unique<SqliteStore>(std::move(db));
}

Result<std::unique_ptr<Store>> OpenSqliteStore(const std::string& location) {
  TW_ASSIGN_OR_RETURN(auto db, db::Connect(location));
  if (auto migrated = MigrateStore(*db); !migrated) return Unexpected(Errorf("migrate: %w", migrated.error()));
  return NewSqliteStore(std::move(db));
}

}  // namespace tw::coordinator
