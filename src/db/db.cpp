/*
 * Runs statements for both Database and Tx and keeps the connection pool behind a Database. Every
 * Executor call goes through run, which gets a connection from withConn (borrowed from the pool
 * for a Database, the transaction's own for a Tx), prepares and binds the statement, steps it, and
 * copies each row out before passing it to a row sink; Exec, Query, QueryRow and Each differ only
 * in their sink. The pool hands out connections under a mutex and condition variable with a cap on
 * how many are open, and each is returned with any open transaction rolled back. Connect turns a
 * location string into an OpenSpec and opens it.
 */
#include "db/db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/mutex.hpp"
#include "db/conn.hpp"
#include "db/open.hpp"

namespace tw::db {

using internal::Conn;

// ---------------------------------------------------------------------------------------
// Statements

namespace {

Result<> bindArgs(Conn& conn, internal::Stmt& st, std::span<const Arg> args) {
  // Positional arguments come first in `args` order; named ones are matched by name.
  std::vector<const Arg*> positional;
  positional.reserve(args.size());
  for (const Arg& a : args) {
    if (a.name().empty()) positional.push_back(&a);
  }
  // Example: for "WHERE a = $1 AND b = :b" st.positional is 1, so exactly one unnamed argument
  // must be passed; named arguments that match no parameter are ignored.
  if (positional.size() != st.positional) {
    return Unexpected(
        Error::WithKind(ErrUsage, Sprintf("sql: expected %d arguments, got %d", st.positional, positional.size())));
  }
  for (size_t j = 0; j < st.params.size(); ++j) {
    const internal::Param& p = st.params[j];
    const Arg* a = nullptr;
    if (p.slot >= 0) {
      // The index is in range because positional counts one past the highest slot and was checked
      // equal to the number of unnamed arguments above.
      a = positional[p.slot];
    } else {
      for (const Arg& cand : args) {
        std::string_view n = cand.name();
        // The argument's name may carry its own sigil or not; either way it is compared without
        // it, and an unnamed argument never matches.
        if (!n.empty() && (n[0] == ':' || n[0] == '@' || n[0] == '$')) n.remove_prefix(1);
        if (!cand.name().empty() && n == p.name) {
          a = &cand;
          break;
        }
      }
      if (a == nullptr) {
        return Unexpected(Error::WithKind(ErrUsage, Sprintf("sql: missing named argument %q", p.name)));
      }
    }
    int idx = static_cast<int>(j) + 1;
    int rc = SQLITE_OK;
    switch (a->kind()) {
      case Arg::Kind::Null:
        rc = sqlite3_bind_null(st.stmt, idx);
        break;
      case Arg::Kind::Int:
        rc = sqlite3_bind_int64(st.stmt, idx, a->integer());
        break;
      case Arg::Kind::Double:
        rc = sqlite3_bind_double(st.stmt, idx, a->real());
        break;
      case Arg::Kind::Text: {
        std::string_view t = a->bytes();
        // The lease clears the bindings before the argument goes away.
        rc = sqlite3_bind_text64(st.stmt, idx, t.data(), t.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      case Arg::Kind::Blob: {
        std::string_view b = a->bytes();
        // An empty view may have a null data pointer, which sqlite3_bind_blob64 would bind as
        // NULL; a zero-length zeroblob keeps the value a BLOB.
        rc = b.empty() ? sqlite3_bind_zeroblob(st.stmt, idx, 0)
                       : sqlite3_bind_blob64(st.stmt, idx, b.data(), b.size(), SQLITE_STATIC);
        break;
      }
    }
    if (rc != SQLITE_OK) return Unexpected(conn.LastError(rc));
  }
  return Ok();
}

// Watches a context on a connection for one statement; restores what was watched before,
// so a statement run from inside another's row callback leaves the outer one watched.
class WatchScope {
 public:
  // With no context nothing changes, so an outer statement's watch stays in place.
  WatchScope(Conn& conn, const Context* ctx) : conn_(conn), active_(ctx != nullptr) {
    if (active_) prev_ = conn_.Watch(ctx);
  }
  ~WatchScope() {
    if (active_) conn_.Watch(prev_);
  }
  WatchScope(const WatchScope&) = delete;
  WatchScope& operator=(const WatchScope&) = delete;

 private:
  Conn& conn_;
  bool active_;
  const Context* prev_ = nullptr;
};

}  // namespace

Result<> Executor::run(std::string_view sql, std::span<const Arg> args, const RowSink* onRow, ExecResult* result,
                       const Context* ctx) {
  if (ctx != nullptr) TW_TRY(ctx->Err());
  return withConn([&](Conn& conn) -> Result<> {
    TW_ASSIGN_OR_RETURN(internal::StmtLease st, conn.Prepare(sql));
    TW_TRY(bindArgs(conn, *st, args));
    // Watching starts after preparing and binding, so only stepping can be interrupted.
    WatchScope watch(conn, ctx);
    sqlite3_stmt* s = st->stmt;
    for (;;) {
      int rc = sqlite3_step(s);
      if (rc == SQLITE_DONE) break;
      // An interrupt fails with the context's error when the context is done; otherwise it falls
      // through and is reported as an SQLite error.
      if ((rc & 0xff) == SQLITE_INTERRUPT && ctx != nullptr) {
        if (auto done = ctx->Err(); !done) return done;
      }
      if (rc != SQLITE_ROW) return Unexpected(conn.LastError(rc));
      // Without a sink the rows are stepped through and discarded, which is all Exec needs.
      if (onRow == nullptr) continue;
      Row row;
      // Rows share the statement's column metadata through the shared pointer, so they stay valid
      // after the lease ends or the statement is evicted.
      row.cols_ = st->columns;
      int n = sqlite3_column_count(s);
      row.cells_.resize(n);
      for (int i = 0; i < n; ++i) {
        Row::Cell& c = row.cells_[i];
        switch (sqlite3_column_type(s, i)) {
          case SQLITE_INTEGER:
            c.type = Row::Type::Int;
            c.i = sqlite3_column_int64(s, i);
            break;
          case SQLITE_FLOAT:
            c.type = Row::Type::Double;
            c.d = sqlite3_column_double(s, i);
            break;
          case SQLITE_TEXT: {
            c.type = Row::Type::Text;
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            // Bytes are copied because the column pointers become invalid at the next step or
            // reset.
            c.s.assign(p, sqlite3_column_bytes(s, i));
            break;
          }
          case SQLITE_BLOB: {
            c.type = Row::Type::Blob;
            auto p = static_cast<const char*>(sqlite3_column_blob(s, i));
            int len = sqlite3_column_bytes(s, i);
            // A zero-length BLOB can come back as a null pointer; the cell is then left with an
            // empty string.
            if (p != nullptr) c.s.assign(p, len);
            break;
          }
          default:
            break;
        }
      }
      // An error from the sink stops stepping; the lease's reset discards the remaining rows.
      TW_TRY((*onRow)(row));
    }
    if (result != nullptr) {
      sqlite3* h = conn.handle();
      // Read from the handle right after the last step, while this call still holds the
      // connection, so no other statement has changed them.
      result->rowsAffected = sqlite3_changes64(h);
      result->lastInsertRowid = sqlite3_last_insert_rowid(h);
    }
    return Ok();
  });
}

Result<ExecResult> Executor::ExecArgs(std::string_view sql, std::span<const Arg> args) {
  ExecResult res;
  TW_TRY(run(sql, args, nullptr, &res));
  return res;
}

Result<std::vector<Row>> Executor::QueryArgs(std::string_view sql, std::span<const Arg> args) {
  std::vector<Row> rows;
  RowSink collect = [&](Row& r) -> Result<> {
    rows.push_back(std::move(r));
    return Ok();
  };
  TW_TRY(run(sql, args, &collect, nullptr));
  return rows;
}

Result<Row> Executor::QueryRowArgs(std::string_view sql, std::span<const Arg> args) {
  // Stops at the first row rather than stepping through the rest.
  static const Sentinel kFound{"found"};
  std::optional<Row> first;
  RowSink take = [&](Row& r) -> Result<> {
    first = std::move(r);
    // Returning the sentinel makes run stop after this row; it is told apart from a real failure
    // below.
    return Unexpected(kFound);
  };
  auto r = run(sql, args, &take, nullptr);
  if (!r && !Is(r.error(), kFound)) return Unexpected(std::move(r).error());
  if (!first) return Unexpected(ErrNoRows);
  return std::move(*first);
}

Result<> Executor::EachArgs(std::string_view sql, std::span<const Arg> args, const RowFn& fn) {
  RowSink each = [&](Row& r) { return fn(r); };
  return run(sql, args, &each, nullptr);
}

Result<> Executor::EachArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args, const RowFn& fn) {
  RowSink each = [&](Row& r) { return fn(r); };
  return run(sql, args, &each, nullptr, &ctx);
}

Result<> Executor::ExecScript(std::string_view sql) {
  return withConn([&](Conn& conn) { return conn.ExecScript(sql); });
}

// Runs on the transaction's own connection, without borrowing from the pool.
Result<> Tx::withConn(const std::function<Result<>(Conn&)>& fn) { return fn(conn_); }

// ---------------------------------------------------------------------------------------
// The pool

struct Database::Pool {
  // `first` is the connection opened to check the location.
  Pool(internal::OpenSpec s, std::unique_ptr<Conn> first) : spec(std::move(s)), open(1) {
    idle.push_back(std::move(first));
  }

  // Constant after construction
  const internal::OpenSpec spec;

  Mutex mu;
  CondVar cv;
  std::vector<std::unique_ptr<Conn>> idle GUARDED_BY(mu);
  int open GUARDED_BY(mu) = 0;  // idle and lent out

  // Waits for an idle connection or opens one while fewer than the maximum are open.
  Result<std::unique_ptr<Conn>> acquire() {
    {
      MutexLock lock(mu);
      while (idle.empty() && open >= spec.maxConnections) cv.Wait(mu);
      if (!idle.empty()) {
        auto c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
      // The slot is reserved under the lock, but the connection is opened outside it so other
      // threads are not held up by file I/O.
      ++open;
    }
    auto c = Conn::Open(spec);
    if (!c) {
      MutexLock lock(mu);
      // A failed open gives back its reserved slot and wakes one waiter, which may then try to
      // open in its place.
      --open;
      cv.Signal();
    }
    return c;
  }

  void release(std::unique_ptr<Conn> c) {
    // A transaction left open by a path that did not end it must not leak into the next
    // borrower.
    if (c->InTransaction()) (void)c->ExecScript("ROLLBACK");
    {
      MutexLock lock(mu);
      idle.push_back(std::move(c));
    }
    cv.Signal();
  }
};

namespace {

// Returns a borrowed connection to its pool on every path out of a scope.
class Lease {
 public:
  Lease(Database::Pool& pool, std::unique_ptr<Conn> c) : pool_(pool), conn_(std::move(c)) {}
  ~Lease() { pool_.release(std::move(conn_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }

 private:
  Database::Pool& pool_;
  std::unique_ptr<Conn> conn_;
};

}  // namespace

Database::Database(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}

Database::~Database() {
  MutexLock lock(pool_->mu);
  pool_->idle.clear();
}

const std::string& Database::Location() const { return pool_->spec.filename; }
int Database::MaxConnections() const { return pool_->spec.maxConnections; }

Result<> Database::withConn(const std::function<Result<>(Conn&)>& fn) {
  TW_ASSIGN_OR_RETURN(auto c, pool_->acquire());
  Lease lease(*pool_, std::move(c));
  return fn(*lease);
}

Result<> Database::transaction(const std::function<Result<>(Tx&)>& fn) {
  TW_ASSIGN_OR_RETURN(auto c, pool_->acquire());
  Lease lease(*pool_, std::move(c));
  // IMMEDIATE takes the write lock at the start, so a conflicting writer shows up here as ErrBusy
  // after the busy timeout rather than partway through fn.
  TW_TRY(lease->ExecScript("BEGIN IMMEDIATE"));
  auto rollback = [&] {
    // Rolls back only while a transaction is still open, since SQLite can end it by itself after
    // some errors.
    if (lease->InTransaction()) (void)lease->ExecScript("ROLLBACK");
  };
  Tx tx(*lease);
  Result<> r = Ok();
  try {
    r = fn(tx);
  } catch (...) {
    rollback();
    throw;
  }
  if (!r) {
    rollback();
    return r;
  }
  // A failed COMMIT can leave the transaction open, for example on SQLITE_BUSY, so it is rolled
  // back before the error is returned.
  if (auto committed = lease->ExecScript("COMMIT"); !committed) {
    rollback();
    return committed;
  }
  return Ok();
}

Result<std::unique_ptr<Database>> OpenAccess::Open(const internal::OpenSpec& spec) {
  // Open one connection now so that a location that is no database fails here.
  TW_ASSIGN_OR_RETURN(auto first, Conn::Open(spec));
  auto pool = std::make_unique<Database::Pool>(spec, std::move(first));
  return std::unique_ptr<Database>(new Database(std::move(pool)));
}

// ---------------------------------------------------------------------------------------
// Locations

namespace {

// Creates `dir` and any missing ancestors with mode 0755.
Result<> makeDirs(const std::filesystem::path& dir) {
  std::filesystem::path p;
  for (const auto& part : dir) {
    p /= part;
    // The root already exists and is skipped rather than passed to mkdir.
    if (p == p.root_path()) continue;
    if (mkdir(p.c_str(), 0755) == 0) continue;
    int err = errno;
    struct stat st;
    // An existing directory is accepted; an existing non-directory is reported as ENOTDIR.
    // Example: with /data a regular file, creating /data/db fails with "mkdir /data: Not a
    // directory".
    if (err == EEXIST && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (err == EEXIST) err = ENOTDIR;
    return Unexpected(Errorf("mkdir %s: %s", p.string(), std::strerror(err)));
  }
  return Ok();
}

}  // namespace

Result<std::unique_ptr<Database>> Connect(const std::string& location) {
  std::string_view loc = location;
  if (loc.starts_with("sqlite://")) loc.remove_prefix(9);
  if (loc.starts_with("sqlite:")) loc.remove_prefix(7);
  if (loc.empty()) return Unexpected(Error::New("sqlite database path is empty"));

  internal::OpenSpec spec;
  if (loc == ":memory:") {
    spec.filename = ":memory:";
    spec.maxConnections = 1;
  } else if (loc.starts_with("file:")) {
    spec.filename = std::string(loc);
    spec.uri = true;
    if (loc.find("mode=memory") != std::string_view::npos || loc.find(":memory:") != std::string_view::npos) {
      spec.maxConnections = 1;
    }
  } else {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(loc), ec);
    if (ec) return Unexpected(Error::New(ec.message()));
    // lexically_normal drops "." and ".." parts without touching the file system, so the
    // directories created follow the path as written.
    abs = abs.lexically_normal();
    TW_TRY(makeDirs(abs.parent_path()), "create database directory: %w");
    spec.filename = abs.string();
  }
  auto db = OpenAccess::Open(spec);
  if (!db) {
    return Unexpected(Errorf("open sqlite database at %s: %w", spec.filename, db.error()));
  }
  return db;
}

}  // namespace tw::db
