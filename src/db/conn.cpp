/*
 * Opens and configures SQLite connections, maps SQLite result codes to the database error kinds,
 * and keeps a per-connection cache of prepared statements keyed by their SQL text. Prepare lends a
 * cached Stmt through a StmtLease, or a freshly prepared one the lease owns when the cached copy
 * is busy; the lease resets and unbinds it on release. prepareNew records column metadata and maps
 * each parameter to a positional slot or a name, which the binder in db.cpp relies on. Watch
 * installs a progress handler that interrupts a statement once a context is done.
 */
#include "db/conn.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cstring>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "db/db.hpp"

namespace tw::db::internal {
namespace {

// How long SQLite keeps retrying a locked database before it returns SQLITE_BUSY, which
// SQLiteError turns into ErrBusy.
constexpr int kBusyTimeoutMs = 5000;
// Dynamic statements (filters assembled per request) would grow the cache without bound.
constexpr size_t kMaxCachedStatements = 256;

void genRandomUUID(sqlite3_context* ctx, int, sqlite3_value**) {
  std::string id = uuid::NewV4();
  sqlite3_result_text(ctx, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
}

void nowText(sqlite3_context* ctx, int, sqlite3_value**) {
  std::string t = FormatTime(Now());
  sqlite3_result_text(ctx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

// Parameter names of the form ?NNN, $NNN, :NNN or @NNN are numbered parameters.
bool numbered(std::string_view name, int& number) {
  // A lone sigil such as "?" has no digits. Example: "$2" parses as 2 and maps to slot 1, while
  // "$0" or "$2x" is not numbered and is treated as the name "0" or "2x".
  if (name.size() < 2) return false;
  std::string_view digits = name.substr(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return ec == std::errc() && end == digits.data() + digits.size() && number > 0;
}

}  // namespace

Error SQLiteError(int code, std::string_view message) {
  std::string text = Sprintf("%s (%d)", message, code);
  switch (code) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
      return Error::WithKind(ErrUniqueViolation, std::move(text));
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return Error::WithKind(ErrForeignKeyViolation, std::move(text));
    case SQLITE_CONSTRAINT_TRIGGER:
      // ON DELETE RESTRICT refuses through SQLite's trigger machinery: code 1811, with
      // the foreign-key text. RAISE() in a trigger uses the same code with its own text.
      if (message == "FOREIGN KEY constraint failed") {
        return Error::WithKind(ErrForeignKeyViolation, std::move(text));
      }
      break;
  }
  // The low byte is the primary result code, so every other extended constraint code falls to
  // ErrConstraint and every busy or locked variant to ErrBusy.
  switch (code & 0xff) {
    case SQLITE_CONSTRAINT:
      return Error::WithKind(ErrConstraint, std::move(text));
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Error::WithKind(ErrBusy, std::move(text));
  }
  return Error::WithKind(ErrSQLite, std::move(text));
}

Stmt::~Stmt() { sqlite3_finalize(stmt); }

StmtLease::~StmtLease() {
  if (stmt_ == nullptr) return;
  // Resetting and clearing the bindings makes the cached statement reusable and drops the pointers
  // to argument bytes bound with SQLITE_STATIC; an owned fresh statement is then finalized when
  // own_ is destroyed.
  sqlite3_reset(stmt_->stmt);
  sqlite3_clear_bindings(stmt_->stmt);
  stmt_->inUse = false;
}

Result<std::unique_ptr<Conn>> Conn::Open(const OpenSpec& spec) {
  // NOMUTEX leaves out SQLite's per-connection locking, relying on one thread using a connection
  // at a time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (spec.uri) flags |= SQLITE_OPEN_URI;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(spec.filename.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still yield a handle, whose message is more specific than the generic text
    // for rc; that handle must still be closed.
    Error err =
        raw ? SQLiteError(sqlite3_extended_errcode(raw), sqlite3_errmsg(raw)) : SQLiteError(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(raw);
    return Unexpected(std::move(err));
  }
  // From here on the Conn owns the handle, so every later error return closes it through ~Conn.
  std::unique_ptr<Conn> conn(new Conn(raw));
  // Extended codes let SQLiteError tell unique, foreign-key and trigger failures apart.
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);

  const int fnFlags = SQLITE_UTF8 | SQLITE_INNOCUOUS;
  rc =
      sqlite3_create_function_v2(raw, "gen_random_uuid", 0, fnFlags, nullptr, genRandomUUID, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Unexpected(Errorf("db: register gen_random_uuid: %v", conn->LastError(rc)));
  rc = sqlite3_create_function_v2(raw, "now", 0, fnFlags, nullptr, nowText, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Unexpected(Errorf("db: register now: %v", conn->LastError(rc)));

  // journal_mode reads the file's header, so a file that is not a database fails here,
  // before anything is written to it.
  TW_TRY(conn->ExecScript(spec.foreignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF"));
  TW_TRY(conn->ExecScript("PRAGMA journal_mode = WAL"));
  TW_TRY(conn->ExecScript("SELECT count(*) FROM sqlite_schema"));
  return conn;
}

Conn::~Conn() {
  cache_.clear();
  sqlite3_close_v2(db_);
}

Error Conn::LastError(int rc) const {
  int code = sqlite3_extended_errcode(db_);
  // If the connection's recorded error no longer has rc's primary code, another call replaced it,
  // so rc itself is used; the message still comes from the connection.
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  return SQLiteError(code, sqlite3_errmsg(db_));
}

const Context* Conn::Watch(const Context* ctx) {
  // The handler's cost is one Err() per this many virtual-machine instructions.
  constexpr int kInstructions = 1000;
  const Context* prev = watched_;
  watched_ = ctx;
  if (ctx == nullptr) {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  } else {
    // A nonzero return interrupts the running statement. The capture-free lambda converts to the C
    // callback, and the context travels as the user-data pointer, so it must outlive the watch.
    sqlite3_progress_handler(
        db_, kInstructions, [](void* c) -> int { return static_cast<const Context*>(c)->Done() ? 1 : 0; },
        const_cast<Context*>(ctx));
  }
  return prev;
}

bool Conn::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

Result<> Conn::ExecScript(std::string_view sql) {
  // Copied because sqlite3_exec needs a NUL-terminated string, which a string_view does not
  // guarantee.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return Ok();
  std::string message = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  int code = sqlite3_extended_errcode(db_);
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  return Unexpected(SQLiteError(code, message));
}

Result<std::unique_ptr<Stmt>> Conn::prepareNew(std::string_view sql) {
  auto st = std::make_unique<Stmt>();
  const char* tail = nullptr;
  int rc =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st->stmt, &tail);
  if (rc != SQLITE_OK) return Unexpected(LastError(rc));
  if (st->stmt == nullptr) return Unexpected(Error::WithKind(ErrUsage, "sql: empty statement"));
  // Anything after the first statement other than white space and comments is a mistake.
  std::string_view rest(tail, sql.data() + sql.size() - tail);
  if (!rest.empty()) {
    sqlite3_stmt* extra = nullptr;
    const char* extraTail = nullptr;
    // The tail is prepared only to see whether it holds a second statement; that statement is
    // finalized at once.
    rc = sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &extra, &extraTail);
    sqlite3_finalize(extra);
    if (rc != SQLITE_OK || extra != nullptr) {
      return Unexpected(Error::WithKind(ErrUsage, "sql: more than one statement given"));
    }
  }

  auto cols = std::make_shared<Columns>();
  int n = sqlite3_column_count(st->stmt);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(st->stmt, i);
    const char* decl = sqlite3_column_decltype(st->stmt, i);
    cols->names.emplace_back(name ? name : "");
    cols->declTypes.emplace_back(decl ? decl : "");
  }
  st->columns = std::move(cols);

  int count = sqlite3_bind_parameter_count(st->stmt);
  st->params.resize(count);
  for (int j = 1; j <= count; ++j) {
    const char* raw = sqlite3_bind_parameter_name(st->stmt, j);
    Param& p = st->params[j - 1];
    int number = 0;
    if (raw == nullptr || raw[0] == '?') {
      p.slot = j - 1;  // "?" and "?NNN" are numbered by SQLite itself
    } else if (numbered(raw, number)) {
      p.slot = number - 1;
    } else {
      p.name = raw + 1;
    }
    // positional is one past the highest slot, so a statement using $1 and $3 needs three
    // positional arguments even though $2 never appears.
    if (p.slot >= 0) st->positional = std::max(st->positional, static_cast<size_t>(p.slot) + 1);
  }
  return st;
}

Result<StmtLease> Conn::Prepare(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end()) {
    if (!it->second->inUse) {
      it->second->inUse = true;
      return StmtLease(it->second.get(), nullptr);
    }
    // The fresh copy is not cached; the lease owns it and finalizes it on release.
    TW_ASSIGN_OR_RETURN(auto fresh, prepareNew(sql));
    Stmt* p = fresh.get();
    p->inUse = true;
    return StmtLease(p, std::move(fresh));
  }
  TW_ASSIGN_OR_RETURN(auto fresh, prepareNew(sql));
  // When the cache is full every idle entry is dropped at once; entries in use stay, so the cache
  // may remain at or above the limit until they are released.
  if (cache_.size() >= kMaxCachedStatements) {
    for (auto i = cache_.begin(); i != cache_.end();) {
      i = i->second->inUse ? std::next(i) : cache_.erase(i);
    }
  }
  Stmt* p = fresh.get();
  p->inUse = true;
  cache_.emplace(std::string(sql), std::move(fresh));
  return StmtLease(p, nullptr);
}

}  // namespace tw::db::internal
