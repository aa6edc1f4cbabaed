// The node's SQLite database: a small pool of connections with fixed settings (WAL,
// foreign keys, a 5 s busy timeout, BEGIN IMMEDIATE for every transaction), the SQL
// functions gen_random_uuid() and now() on every connection, statements with numbered
// parameters, transactions that roll back on every error path, and rows read back with
// typed getters (DATETIME columns as times).
//
// A Database is thread-safe; a Tx belongs to the thread running its transaction. Each
// statement borrows a connection for its duration only; a transaction keeps its
// connection until it ends. Do not use the Database (as opposed to the Tx) inside a
// transaction callback: with every connection borrowed that would wait forever, and a
// write would wait for the transaction's own write lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::db {

inline const Sentinel ErrNoRows{"sql: no rows in result set"};
// Kinds of the errors SQLite reports; the message is SQLite's own with its extended code.
inline const Sentinel ErrUniqueViolation{"UNIQUE constraint failed"};
inline const Sentinel ErrForeignKeyViolation{"FOREIGN KEY constraint failed"};
inline const Sentinel ErrConstraint{"constraint failed"};
inline const Sentinel ErrBusy{"database is locked"};
inline const Sentinel ErrSQLite{"sqlite error"};
// A statement given the wrong parameters, several statements where one was expected, or
// a row scanned into the wrong destinations.
inline const Sentinel ErrUsage{"sql: misuse"};

// A primary-key or unique constraint failed (extended codes 1555 and 2067).
bool IsUniqueViolation(const Error& err);
// A foreign-key constraint failed: extended code 787, or 1811 for an ON DELETE RESTRICT
// refusal (which SQLite raises through its trigger machinery).
bool IsForeignKeyViolation(const Error& err);

// A parameter bound as a BLOB; the bytes must outlive the call.
struct Blob {
  std::string_view bytes;
};

// BLOB bytes read back from a row.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// One statement parameter. Positional arguments fill ?1/$1, ?2/$2, ... (and plain ?) in
// order; Named() fills :name, @name or $name. Text given by reference or view must outlive
// the call; an rvalue std::string is kept by the Arg itself. A Time is bound as the text
// FormatTime writes, which is also the form now() writes.
class Arg {
 public:
  enum class Kind : uint8_t { Null, Int, Double, Text, Blob };

  Arg() = default;
  Arg(std::nullptr_t) {}                            // NOLINT
  Arg(std::nullopt_t) {}                            // NOLINT
  Arg(bool v) : kind_(Kind::Int), i_(v ? 1 : 0) {}  // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Arg(T v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}  // NOLINT
  template <class T>
    requires std::is_floating_point_v<T>
  Arg(T v) : kind_(Kind::Double), d_(v) {}                                        // NOLINT
  Arg(std::string_view v) : kind_(Kind::Text), view_(v) {}                        // NOLINT
  Arg(const char* v) : kind_(v ? Kind::Text : Kind::Null), view_(v ? v : "") {}   // NOLINT
  Arg(const std::string& v) : kind_(Kind::Text), view_(v) {}                      // NOLINT
  Arg(std::string&& v) : kind_(Kind::Text), owned_(std::move(v)), owns_(true) {}  // NOLINT
  Arg(Time t) : Arg(FormatTime(t)) {}                                             // NOLINT
  Arg(Blob b) : kind_(Kind::Blob), view_(b.bytes) {}                              // NOLINT
  Arg(const Bytes& b) : kind_(Kind::Blob), view_(b.data) {}                       // NOLINT
  template <class T>
  Arg(const std::optional<T>& v) : Arg(v ? Arg(*v) : Arg()) {}  // NOLINT

  Kind kind() const { return kind_; }
  int64_t integer() const { return i_; }
  double real() const { return d_; }
  std::string_view bytes() const { return owns_ ? std::string_view(owned_) : view_; }
  // Empty for a positional argument; otherwise the parameter's name with or without its
  // leading ':', '@' or '$'.
  std::string_view name() const { return name_; }

  friend Arg Named(std::string_view name, Arg value);

 private:
  Kind kind_ = Kind::Null;
  int64_t i_ = 0;
  double d_ = 0;
  std::string_view view_;
  std::string owned_;
  bool owns_ = false;
  std::string_view name_;
};

// A named parameter; `name` must outlive the call.
inline Arg Named(std::string_view name, Arg value) {
  value.name_ = name;
  return value;
}

using Args = std::vector<Arg>;

// A value as SQLite returned it; text from a column declared DATETIME comes back as a Time.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string, Bytes, Time>;

namespace internal {
class Conn;
struct Columns;
}  // namespace internal

// One result row, copied out of the statement.
class Row {
 public:
  enum class Type : uint8_t { Null, Int, Double, Text, Blob };

  size_t size() const { return cells_.size(); }
  const std::string& Name(size_t i) const;
  // The column's declared type ("" for an expression).
  const std::string& DeclType(size_t i) const;
  Type TypeOf(size_t i) const { return cells_.at(i).type; }
  bool IsNull(size_t i) const { return cells_.at(i).type == Type::Null; }

  // Lenient getters: NULL reads as 0, false or "", numbers read as text and back.
  int64_t Int(size_t i) const;
  double Double(size_t i) const;
  bool Bool(size_t i) const { return Int(i) != 0; }
  std::string String(size_t i) const;
  // Text of a timestamp column in either form the node writes; NULL is an error.
  Result<Time> Timestamp(size_t i) const;
  Value Get(size_t i) const;

  // Scans every column, in order, into the destinations: std::string, Bytes, int64_t, int,
  // double, bool, Time, or std::optional of one of them (which NULL leaves empty). A NULL
  // into a non-optional destination, a text that is no number or time, or a count of
  // destinations other than the row's size is an error.
  template <class... T>
  Result<> Scan(T&... out) const;

 private:
  friend class Executor;
  struct Cell {
    Type type = Type::Null;
    int64_t i = 0;
    double d = 0;
    std::string s;
  };
  Error scanError(size_t i, std::string_view what) const;
  Result<> scanOne(size_t i, std::string& out) const;
  Result<> scanOne(size_t i, Bytes& out) const;
  Result<> scanOne(size_t i, int64_t& out) const;
  Result<> scanOne(size_t i, int& out) const;
  Result<> scanOne(size_t i, double& out) const;
  Result<> scanOne(size_t i, bool& out) const;
  Result<> scanOne(size_t i, Time& out) const;
  template <class T>
  Result<> scanOne(size_t i, std::optional<T>& out) const {
    if (IsNull(i)) {
      out.reset();
      return Ok();
    }
    T v{};
    TW_TRY(scanOne(i, v));
    out = std::move(v);
    return Ok();
  }
  Result<> checkArity(size_t n) const;
  Result<> scanNumber(size_t i, int64_t* asInt, double* asDouble) const;

  std::shared_ptr<const internal::Columns> cols_;
  std::vector<Cell> cells_;
};

template <class... T>
Result<> Row::Scan(T&... out) const {
  TW_TRY(checkArity(sizeof...(T)));
  size_t i = 0;
  Result<> r = Ok();
  ((r ? (void)(r = scanOne(i++, out)) : void()), ...);
  return r;
}

struct ExecResult {
  int64_t rowsAffected = 0;
  int64_t lastInsertRowid = 0;
};

// What a Database and a Tx both offer, so that repository code can run either inside or
// outside a transaction.
class Executor {
 public:
  using RowFn = std::function<Result<>(const Row&)>;

  virtual ~Executor() = default;

  template <class... A>
  Result<ExecResult> Exec(std::string_view sql, A&&... args) {
    const Arg list[] = {Arg(std::forward<A>(args))..., Arg()};
    return ExecArgs(sql, std::span<const Arg>(list, sizeof...(A)));
  }
  // Every row, copied out.
  template <class... A>
  Result<std::vector<Row>> Query(std::string_view sql, A&&... args) {
    const Arg list[] = {Arg(std::forward<A>(args))..., Arg()};
    return QueryArgs(sql, std::span<const Arg>(list, sizeof...(A)));
  }
  // The first row; ErrNoRows when there is none.
  template <class... A>
  Result<Row> QueryRow(std::string_view sql, A&&... args) {
    const Arg list[] = {Arg(std::forward<A>(args))..., Arg()};
    return QueryRowArgs(sql, std::span<const Arg>(list, sizeof...(A)));
  }
  // Calls fn for each row as it is produced; an error from fn stops and is returned.
  template <class... A>
  Result<> Each(std::string_view sql, const RowFn& fn, A&&... args) {
    const Arg list[] = {Arg(std::forward<A>(args))..., Arg()};
    return EachArgs(sql, std::span<const Arg>(list, sizeof...(A)), fn);
  }

  Result<ExecResult> ExecArgs(std::string_view sql, std::span<const Arg> args);
  Result<std::vector<Row>> QueryArgs(std::string_view sql, std::span<const Arg> args);
  Result<Row> QueryRowArgs(std::string_view sql, std::span<const Arg> args);
  Result<> EachArgs(std::string_view sql, std::span<const Arg> args, const RowFn& fn);
  // The same for a read on behalf of a request: once ctx is done SQLite abandons the
  // statement even in the middle of one long step (a scan that matches nothing), and the
  // call fails with ctx.Err(). A context already done fails before the first step.
  Result<> EachArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args, const RowFn& fn);

  // Runs several statements separated by semicolons, without parameters.
  Result<> ExecScript(std::string_view sql);

 protected:
  // Runs fn with a connection reserved for the call.
  virtual Result<> withConn(const std::function<Result<>(internal::Conn&)>& fn) = 0;

 private:
  using RowSink = std::function<Result<>(Row&)>;
  Result<> run(std::string_view sql, std::span<const Arg> args, const RowSink* onRow, ExecResult* result,
               const Context* ctx = nullptr);
};

// A transaction in progress; only the callback given to Database::Transaction sees it.
class Tx final : public Executor {
 public:
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

 private:
  friend class Database;
  explicit Tx(internal::Conn& conn) : conn_(conn) {}
  Result<> withConn(const std::function<Result<>(internal::Conn&)>& fn) override;
  internal::Conn& conn_;
};

class Database final : public Executor {
 public:
  ~Database() override;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs fn inside BEGIN IMMEDIATE ... COMMIT. fn returns Result<> or Result<T>; its
  // failure, a failed COMMIT or an exception rolls the transaction back (the exception is
  // rethrown). The result of fn is returned.
  template <class F>
  auto Transaction(F&& fn) -> std::invoke_result_t<F&, Tx&>;

  // The file the database lives in; ":memory:" or the URI for those locations.
  const std::string& Location() const;
  // At most this many connections are open at once.
  int MaxConnections() const;

  struct Pool;

 private:
  friend struct OpenAccess;
  explicit Database(std::unique_ptr<Pool> pool);
  Result<> withConn(const std::function<Result<>(internal::Conn&)>& fn) override;
  Result<> transaction(const std::function<Result<>(Tx&)>& fn);

  std::unique_ptr<Pool> pool_;
};

template <class F>
auto Database::Transaction(F&& fn) -> std::invoke_result_t<F&, Tx&> {
  using R = std::invoke_result_t<F&, Tx&>;
  if constexpr (std::is_same_v<R, Result<>>) {
    return transaction([&](Tx& tx) -> Result<> { return fn(tx); });
  } else {
    std::optional<typename R::value_type> out;
    Result<> r = transaction([&](Tx& tx) -> Result<> {
      R v = fn(tx);
      if (!v) return Unexpected(std::move(v).error());
      out.emplace(std::move(*v));
      return Ok();
    });
    if (!r) return Unexpected(std::move(r).error());
    return std::move(*out);
  }
}

// Opens the database named by `location`: a path, optionally prefixed "sqlite://" or
// "sqlite:", made absolute against the working directory, whose folder is created if
// missing; ":memory:" (one connection, since each would otherwise see its own database);
// or an SQLite "file:" URI, passed on as it is.
Result<std::unique_ptr<Database>> Connect(const std::string& location);

}  // namespace tw::db
