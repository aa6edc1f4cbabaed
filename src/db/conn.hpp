// One SQLite connection with the node's settings and a cache of prepared statements.
// Not thread-safe: the pool hands a connection to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tw::db::internal {

struct OpenSpec {
  std::string filename;  // a path, ":memory:" or a "file:" URI
  bool uri = false;
  bool foreignKeys = true;
  int maxConnections = 4;
};

struct Columns {
  std::vector<std::string> names;
  std::vector<std::string> declTypes;
};

// Where each SQL parameter takes its value from.
struct Param {
  int slot = -1;     // index into the positional arguments, or -1 for a named one
  std::string name;  // without its ':', '@' or '$', for a named one
};

struct Stmt {
  sqlite3_stmt* stmt = nullptr;
  std::shared_ptr<const Columns> columns;
  std::vector<Param> params;
  size_t positional = 0;  // how many positional arguments the statement needs
  bool inUse = false;
  ~Stmt();
};

class Conn;

// A prepared statement borrowed for one execution: reset and unbound on release. A
// statement already in use (a query run again from inside its own row callback) is
// prepared afresh and finalized on release instead.
class StmtLease {
 public:
  StmtLease(Stmt* cached, std::unique_ptr<Stmt> own) : stmt_(cached), own_(std::move(own)) {}
  StmtLease(StmtLease&& o) noexcept : stmt_(o.stmt_), own_(std::move(o.own_)) { o.stmt_ = nullptr; }
  StmtLease& operator=(StmtLease&&) = delete;
  ~StmtLease();
  Stmt& operator*() const { return *stmt_; }
  Stmt* operator->() const { return stmt_; }

 private:
  Stmt* stmt_;
  std::unique_ptr<Stmt> own_;
};

class Conn {
 public:
  static Result<std::unique_ptr<Conn>> Open(const OpenSpec& spec);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Exactly one statement; cached by its text.
  Result<StmtLease> Prepare(std::string_view sql);
  Result<> ExecScript(std::string_view sql);
  // The error SQLite reports for the last call on this connection that returned rc.
  Error LastError(int rc) const;
  bool InTransaction() const;
  sqlite3* handle() const { return db_; }
  // Makes SQLite abandon the running statement (with SQLITE_INTERRUPT) once `ctx` is done,
  // or stops watching for nullptr. Returns the context watched before, for restoring.
  const Context* Watch(const Context* ctx);

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  Result<std::unique_ptr<Stmt>> prepareNew(std::string_view sql);

  sqlite3* db_;
  const Context* watched_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Stmt>> cache_;
};

// An error of the right kind for an SQLite result code and message.
Error SQLiteError(int extendedCode, std::string_view message);

}  // namespace tw::db::internal
