/*
 * Reads typed values out of a fetched row whose cells each carry a kind tag (null, integer, real,
 * text or blob), with column names and declared types shared through cols_. Int, Double and String
 * coerce between kinds and fall back to zero or empty. Get keeps the stored kind, and turns text
 * in a DATETIME-declared column into a Time when it parses. The scanOne overloads are strict: they
 * refuse NULL and lossy or unparsable conversions with a usage error from scanError, and the int
 * and int64 and double ones all end in scanNumber.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include "db/conn.hpp"
#include "db/db.hpp"

namespace tw::db {
namespace {

// True only for exactly eight characters equal to DATETIME after folding ASCII lower case, so
// datetime matches but DATETIME(3) does not.
bool isDatetime(std::string_view decl) {
  if (decl.size() != 8) return false;
  for (size_t i = 0; i < 8; ++i) {
    char c = decl[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != "DATETIME"[i]) return false;
  }
  return true;
}

// Shortest decimal text that reads back as the same double, e.g. 0.1 gives 0.1.
std::string numberText(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, end);
}

}  // namespace

bool IsUniqueViolation(const Error& err) { return Is(err, ErrUniqueViolation); }
bool IsForeignKeyViolation(const Error& err) { return Is(err, ErrForeignKeyViolation); }

const std::string& Row::Name(size_t i) const { return cols_->names.at(i); }
const std::string& Row::DeclType(size_t i) const { return cols_->declTypes.at(i); }

// Reals truncate toward zero (-2.9 gives -2). Text is read as far as it parses as an integer, so
// 12abc gives 12 and abc gives 0. NULL or blob give 0.
int64_t Row::Int(size_t i) const {
  const Cell& c = cells_.at(i);
  switch (c.type) {
    case Type::Int:
      return c.i;
    case Type::Double:
      return static_cast<int64_t>(c.d);
    case Type::Text: {
      int64_t v = 0;
      std::from_chars(c.s.data(), c.s.data() + c.s.size(), v);
      return v;
    }
    default:
      return 0;
  }
}

double Row::Double(size_t i) const {
  const Cell& c = cells_.at(i);
  switch (c.type) {
    case Type::Int:
      return static_cast<double>(c.i);
    case Type::Double:
      return c.d;
    case Type::Text: {
      double v = 0;
      std::from_chars(c.s.data(), c.s.data() + c.s.size(), v);
      return v;
    }
    default:
      return 0;
  }
}

// NULL gives an empty string, the same as empty text, so callers that must tell them apart check
// IsNull first.
std::string Row::String(size_t i) const {
  const Cell& c = cells_.at(i);
  switch (c.type) {
    case Type::Int:
      return std::to_string(c.i);
    case Type::Double:
      return numberText(c.d);
    case Type::Text:
    case Type::Blob:
      return c.s;
    default:
      return "";
  }
}

Result<Time> Row::Timestamp(size_t i) const {
  const Cell& c = cells_.at(i);
  if (c.type != Type::Text) return Unexpected(scanError(i, "not a timestamp text"));
  auto t = ParseTime(c.s);
  if (!t) return Unexpected(scanError(i, t.error().message()));
  return *t;
}

Value Row::Get(size_t i) const {
  const Cell& c = cells_.at(i);
  switch (c.type) {
    case Type::Null:
      return nullptr;
    case Type::Int:
      return c.i;
    case Type::Double:
      return c.d;
    case Type::Blob:
      return Bytes{c.s};
    case Type::Text:
      // Text that fails to parse is returned as the raw string, so a malformed value in a DATETIME
      // column still reads.
      if (isDatetime(DeclType(i))) {
        if (auto t = ParseTime(c.s)) return *t;
      }
      return c.s;
  }
  return nullptr;
}

Error Row::scanError(size_t i, std::string_view what) const {
  return Error::WithKind(ErrUsage, Sprintf("sql: Scan error on column index %d, name %q: %s", i, Name(i), what));
}

Result<> Row::checkArity(size_t n) const {
  if (n == size()) return Ok();
  return Unexpected(
      Error::WithKind(ErrUsage, Sprintf("sql: expected %d destination arguments in Scan, not %d", size(), n)));
}

Result<> Row::scanOne(size_t i, std::string& out) const {
  if (IsNull(i)) return Unexpected(scanError(i, "converting NULL to string is unsupported"));
  out = String(i);
  return Ok();
}

Result<> Row::scanOne(size_t i, Bytes& out) const {
  if (IsNull(i)) return Unexpected(scanError(i, "converting NULL to bytes is unsupported"));
  out.data = String(i);
  return Ok();
}

namespace {

// Text that is all number, as it reads in decimal form.
template <class T>
bool parseWhole(const std::string& s, T& out) {
  // Succeeds only when the whole string is consumed: 12 passes, while 12x, text with leading
  // spaces or an empty string fail.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Result<> Row::scanNumber(size_t i, int64_t* asInt, double* asDouble) const {
  const Cell& c = cells_.at(i);
  const char* type = asInt ? "int64" : "float64";
  bool ok = false;
  switch (c.type) {
    case Type::Int:
      if (asInt) *asInt = c.i;
      if (asDouble) *asDouble = static_cast<double>(c.i);
      ok = true;
      break;
    case Type::Double:
      if (asDouble) *asDouble = c.d;
      // A real goes into an integer only when nothing is lost.
      ok = asDouble || (c.d == std::trunc(c.d) && std::abs(c.d) < 9.2e18);
      if (ok && asInt) *asInt = static_cast<int64_t>(c.d);
      break;
    case Type::Text:
      ok = asInt ? parseWhole(c.s, *asInt) : parseWhole(c.s, *asDouble);
      break;
    case Type::Null:
      return Unexpected(scanError(i, Sprintf("converting NULL to %s is unsupported", type)));
    default:
      break;
  }
  if (ok) return Ok();
  return Unexpected(scanError(i, Sprintf("converting %q to %s is unsupported", String(i), type)));
}

Result<> Row::scanOne(size_t i, int64_t& out) const { return scanNumber(i, &out, nullptr); }

Result<> Row::scanOne(size_t i, int& out) const {
  int64_t v = 0;
  TW_TRY(scanOne(i, v));
  // Narrowed only if it fits, so 3000000000 fails against the int maximum 2147483647.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    return Unexpected(scanError(i, Sprintf("value %d out of range for int", v)));
  }
  out = static_cast<int>(v);
  return Ok();
}

Result<> Row::scanOne(size_t i, double& out) const { return scanNumber(i, nullptr, &out); }

Result<> Row::scanOne(size_t i, bool& out) const {
  const Cell& c = cells_.at(i);
  // Only integer cells convert, any nonzero value reading as true; the text true or a real 1.0 is
  // refused.
  if (c.type == Type::Int) {
    out = c.i != 0;
    return Ok();
  }
  if (c.type == Type::Null) return Unexpected(scanError(i, "converting NULL to bool is unsupported"));
  return Unexpected(scanError(i, Sprintf("converting %q to bool is unsupported", String(i))));
}

Result<> Row::scanOne(size_t i, Time& out) const {
  if (IsNull(i)) return Unexpected(scanError(i, "converting NULL to time is unsupported"));
  TW_ASSIGN_OR_RETURN(out, Timestamp(i));
  return Ok();
}

}  // namespace tw::db
