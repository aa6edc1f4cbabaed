/*
 * Parses media-type style headers and streams multipart/form-data bodies. ParseMediaType splits a
 * header into a lowercased type and parameters, letting name*= values override plain ones.
 * MultipartBoundary uses it to check a request's Content-Type and extract the boundary.
 * MultipartReader reads the body in chunks into buf_, with pos_ marking what has been consumed,
 * and moves through the states Preamble, InPart, Between, Done and Failed. NextPart skips any
 * unread content, reads the delimiter and the part's headers into one reused Part, and Part::Read
 * returns content up to the next delimiter.
 */
#include "http/multipart.hpp"

#include <algorithm>
#include <optional>

#include "base/encoding.hpp"

namespace tw::http {
namespace {

// Bytes asked of the body per fill, and the read size used when a caller passes 0.
constexpr size_t kFillChunk = 256 * 1024;
// Spaces allowed between a boundary and its line end ("transport padding").
constexpr size_t kMaxPadding = 256;

// ASCII-only; other bytes pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Characters allowed in parameter and header names.
bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Only these may be escaped by a backslash inside a quoted value.
bool isTSpecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }

// Space is allowed inside a boundary; MultipartBoundary refuses it only as the last character.
bool isBoundaryChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

void skipSpace(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

std::string_view trimmed(std::string_view s) {
  skipSpace(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes the longest token prefix. It may be empty, leaving s unchanged.
std::string_view consumeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// A token or a quoted string; a backslash escapes only a special character, so that a
// Windows path sent unescaped keeps its backslashes.
Result<std::string> consumeValue(std::string_view& s) {
  // Unquoted values must be a non-empty token.
  if (s.empty() || s.front() != '"') {
    std::string_view t = consumeToken(s);
    if (t.empty()) return Unexpected(Error::New("missing value"));
    return std::string(t);
  }
  // For example, a quoted `a\"b` yields a"b, while a quoted `C:\x` keeps its backslash because 'x'
  // is not special.
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\' && i + 1 < s.size() && isTSpecial(s[i + 1])) c = s[++i];
    out.push_back(c);
  }
  // The input ended without a closing quote.
  return Unexpected(Error::New("unterminated quoted string"));
}

// An extended value (RFC 5987: charset'language'percent-encoded); only UTF-8 and ASCII.
std::optional<std::string> decodeExtended(std::string_view v) {
  // The language part between the two quotes is ignored and the charset is compared without case,
  // so "UTF-8''a%20b" yields "a b".
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string charset = lowered(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  std::string out;
  for (size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] != '%') {
      out.push_back(v[i]);
      continue;
    }
    // A '%' without two hex digits after it, such as a trailing "%4", makes the value undecodable,
    // and the plain parameter is kept.
    if (i + 2 >= v.size() || HexDigitValue(v[i + 1]) < 0 || HexDigitValue(v[i + 2]) < 0) return std::nullopt;
    out.push_back(static_cast<char>(HexDigitValue(v[i + 1]) * 16 + HexDigitValue(v[i + 2])));
    i += 2;
  }
  return out;
}

// The last element of a slash-separated path, as a file name sent with a folder keeps
// only its own name.
std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace

// Names are compared exactly. ParseMediaType stores them lowercased, so callers must pass
// lowercase names.
std::string MediaType::Param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return "";
}

bool MediaType::HasParam(std::string_view name) const {
  return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

// The type is the trimmed, lowercased text before the first ';'. An empty type is an error.
Result<MediaType> ParseMediaType(std::string_view header) {
  MediaType mt;
  size_t semi = header.find(';');
  mt.value = lowered(trimmed(header.substr(0, semi)));
  if (mt.value.empty()) return Unexpected(Error::New("no media type"));
  // rest keeps its leading ';', which the loop expects before each parameter.
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : header.substr(semi);
  std::vector<std::pair<std::string, std::string>> extended;
  while (true) {
    skipSpace(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return Unexpected(Error::New("expected ';' between parameters"));
    rest.remove_prefix(1);
    skipSpace(rest);
    if (rest.empty()) break;  // a trailing ";"
    std::string key = lowered(consumeToken(rest));
    if (key.empty()) return Unexpected(Error::New("invalid parameter name"));
    skipSpace(rest);
    if (rest.empty() || rest.front() != '=') return Unexpected(Error::New("missing '=' after parameter name"));
    rest.remove_prefix(1);
    skipSpace(rest);
    TW_ASSIGN_OR_RETURN(std::string value, consumeValue(rest));
    // Names ending in '*' are held apart, and duplicates are checked only within each list, so
    // "filename" and "filename*" may both appear.
    auto& into = key.ends_with('*') ? extended : mt.params;
    if (std::any_of(into.begin(), into.end(), [&](const auto& p) { return p.first == key; })) {
      return Unexpected(Error::New("duplicate parameter name"));
    }
    into.emplace_back(std::move(key), std::move(value));
  }
  // An extended value (name*=) wins over the plain one when it decodes.
  for (auto& [key, raw] : extended) {
    auto decoded = decodeExtended(raw);
    if (!decoded) continue;
    std::string plain = key.substr(0, key.size() - 1);
    auto it = std::find_if(mt.params.begin(), mt.params.end(), [&](const auto& p) { return p.first == plain; });
    if (it != mt.params.end()) {
      it->second = std::move(*decoded);
    } else {
      mt.params.emplace_back(std::move(plain), std::move(*decoded));
    }
  }
  return mt;
}

Result<std::string> MultipartBoundary(std::string_view contentType) {
  // The type is checked before the full parse, so a non-multipart request gets its own message
  // even when its parameters are malformed.
  if (lowered(trimmed(contentType.substr(0, contentType.find(';')))) != "multipart/form-data") {
    return Unexpected(Error::WithKind(ErrMultipart, "multipart: request Content-Type isn't multipart/form-data"));
  }
  auto mt = ParseMediaType(contentType);
  if (!mt) {
    return Unexpected(Error::WithKind(ErrMultipart, "multipart: malformed Content-Type: " + mt.error().message()));
  }
  if (!mt->HasParam("boundary")) {
    return Unexpected(Error::WithKind(ErrMultipart, "multipart: no boundary in Content-Type"));
  }
  std::string b = mt->Param("boundary");
  // A boundary must be 1 to 70 boundary characters and must not end in a space.
  if (b.empty() || b.size() > 70 || b.back() == ' ' || !std::all_of(b.begin(), b.end(), isBoundaryChar)) {
    return Unexpected(Error::WithKind(ErrMultipart, "multipart: invalid boundary in Content-Type"));
  }
  return b;
}

// The first boundary has no line end before it: the "\r\n" put in front of the body lets
// it be found like every other, with any preamble read as content that is dropped.
MultipartReader::MultipartReader(ByteReader& body, std::string boundary, MultipartLimits limits)
    : body_(body), delimiter_("\r\n--" + boundary), limits_(limits), buf_("\r\n") {}

// Moves to Failed, so that later NextPart and Read calls refuse.
Error MultipartReader::fail(std::string message) {
  state_ = State::Failed;
  return Error::WithKind(ErrMultipart, std::move(message));
}

// Drops consumed bytes. It is called only from fill, so buf_ holds at most the unconsumed bytes
// plus one chunk.
void MultipartReader::compact() {
  if (pos_ == 0) return;
  buf_.erase(0, pos_);
  pos_ = 0;
}

// Returns false at the end of the body and on every call after it. A read error sets Failed and is
// returned as the body gave it, not as ErrMultipart.
Result<bool> MultipartReader::fill() {
  if (eof_) return false;
  compact();
  auto more = body_.Read(kFillChunk);
  if (!more) {
    state_ = State::Failed;
    return Unexpected(std::move(more).error());
  }
  if (more->empty()) {
    eof_ = true;
    return false;
  }
  buf_ += *more;
  return true;
}

// Finds how far from pos_ the content safely extends. found means a real delimiter starts at end;
// needMore means bytes after a possible delimiter are not yet read.
MultipartReader::Scan MultipartReader::scan() const {
  std::string_view b(buf_);
  size_t from = pos_;
  while (true) {
    size_t i = b.find(delimiter_, from);
    if (i == std::string_view::npos) {
      // A delimiter may begin in the last bytes and end in the ones not read yet.
      size_t tail = delimiter_.size() - 1;
      // With a boundary "xyz" the delimiter "\r\n--xyz" is 7 bytes long, so in a 100-byte buffer
      // without a match only bytes up to 94 are released as content. The max with pos_ keeps end
      // from falling behind what is already consumed.
      return Scan{.end = std::max(pos_, b.size() > tail ? b.size() - tail : 0)};
    }
    // The boundary ends the part only when "--" or the line end follows it (after any
    // padding); otherwise the text merely begins like the boundary.
    size_t t = i + delimiter_.size();
    // Two bytes after the delimiter are needed to tell "--" from "\r\n".
    if (t + 2 > b.size()) return Scan{.needMore = true, .end = i};
    if (b.substr(t, 2) == "--") return Scan{.found = true, .end = i};
    size_t j = t;
    while (j < b.size() && (b[j] == ' ' || b[j] == '\t') && j - t <= kMaxPadding) ++j;
    // Padding longer than kMaxPadding is reported as found, so that readDelimiterTail refuses it
    // instead of scan treating it as content.
    if (j - t > kMaxPadding) return Scan{.found = true, .end = i};  // refused when the tail is read
    if (j + 2 > b.size()) return Scan{.needMore = true, .end = i};
    if (b.substr(j, 2) == "\r\n") return Scan{.found = true, .end = i};
    // A match not followed by "--" or a line end is content, and the search resumes one byte past
    // it.
    from = i + 1;
  }
}

// Returns up to max bytes of content. An empty string marks the part's end and moves to Between.
// Content before a pending delimiter is returned before any fill, and a body that ends without a
// delimiter fails.
Result<std::string> MultipartReader::readPart(size_t max) {
  if (max == 0) max = kFillChunk;
  while (true) {
    Scan s = scan();
    if (s.end > pos_) {
      size_t n = std::min(max, s.end - pos_);
      std::string out = buf_.substr(pos_, n);
      pos_ += n;
      return out;
    }
    if (s.found) {
      state_ = State::Between;
      return std::string();
    }
    TW_ASSIGN_OR_RETURN(bool more, fill());
    if (!more) return Unexpected(fail("multipart: body ended before the closing boundary"));
  }
}

// Reads and drops content until the delimiter is reached. An error leaves the loop through the
// macro.
Result<> MultipartReader::skipPart() {
  while (state_ == State::InPart || state_ == State::Preamble) {
    TW_ASSIGN_OR_RETURN(std::string dropped, readPart(kFillChunk));
    (void)dropped;
  }
  return Ok();
}

// Precondition: scan found a delimiter at pos_ with its "--" or padding and line end already
// buffered. That is why the padding loop and the final skip of 2 bytes need no bounds checks.
Result<> MultipartReader::readDelimiterTail(bool& closing) {
  // scan() saw the delimiter with its tail in the buffer.
  pos_ += delimiter_.size();
  if (std::string_view(buf_).substr(pos_, 2) == "--") {
    pos_ += 2;
    closing = true;
    return Ok();
  }
  size_t pad = 0;
  while (buf_[pos_] == ' ' || buf_[pos_] == '\t') {
    ++pos_;
    if (++pad > kMaxPadding) return Unexpected(fail("multipart: malformed boundary line"));
  }
  pos_ += 2;  // "\r\n"
  closing = false;
  return Ok();
}

// Reads lines up to the empty one. maxHeaderBytes counts every line with its CRLF, and the check
// before each fill keeps a header without a line end from growing past the limit plus one chunk.
Result<> MultipartReader::readHeaders(Part& part) {
  part.headers_ = Headers();
  size_t used = 0;
  while (true) {
    size_t eol = buf_.find("\r\n", pos_);
    if (eol == std::string::npos) {
      if (used + (buf_.size() - pos_) > limits_.maxHeaderBytes) {
        return Unexpected(fail("multipart: part header too large"));
      }
      TW_ASSIGN_OR_RETURN(bool more, fill());
      if (!more) return Unexpected(fail("multipart: body ended inside a part header"));
      continue;
    }
    std::string_view line(buf_.data() + pos_, eol - pos_);
    used += line.size() + 2;
    if (used > limits_.maxHeaderBytes) return Unexpected(fail("multipart: part header too large"));
    pos_ = eol + 2;
    if (line.empty()) return Ok();
    size_t colon = line.find(':');
    // A line with no colon gets an empty name and is refused, so line.substr(colon + 1) is never
    // reached with npos.
    std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar) ||
        line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
      return Unexpected(fail("multipart: malformed part header"));
    }
    part.headers_.Add(name, std::string(trimmed(line.substr(colon + 1))));
  }
}

Result<MultipartReader::Part*> MultipartReader::NextPart() {
  switch (state_) {
    case State::Failed:
      return Unexpected(Error::WithKind(ErrMultipart, "multipart: reader used after a failure"));
    case State::Done:
      return nullptr;
    case State::Preamble:
    case State::InPart:
      TW_TRY(skipPart());
      break;
    case State::Between:
      break;
  }
  bool closing = false;
  // After skipping, the delimiter sits at pos_, whatever the starting state was.
  TW_TRY(readDelimiterTail(closing));
  if (closing) {
    state_ = State::Done;
    // Whatever follows the closing boundary is read and dropped, so that the connection
    // is left at the end of the body.
    buf_.clear();
    pos_ = 0;
    while (!eof_) TW_TRY(fill());
    buf_.clear();
    return nullptr;
  }
  // Counted before headers are read, so with maxParts 2 the third part fails.
  if (++parts_ > limits_.maxParts) return Unexpected(fail("multipart: too many parts"));
  TW_TRY(readHeaders(part_));
  part_.name_.clear();
  part_.fileName_.clear();
  part_.hasFileName_ = false;
  // The disposition is parsed like a media type. name is taken only when the type is form-data.
  // filename is marked present even when empty, and a non-empty one is cut to its base,
  // "dir/a.txt" giving "a.txt".
  if (std::string cd = part_.headers_.Get("Content-Disposition"); !cd.empty()) {
    auto mt = ParseMediaType(cd);
    if (!mt) return Unexpected(fail("multipart: malformed Content-Disposition: " + mt.error().message()));
    if (mt->value == "form-data") part_.name_ = mt->Param("name");
    if (mt->HasParam("filename")) {
      part_.hasFileName_ = true;
      std::string f = mt->Param("filename");
      part_.fileName_ = f.empty() ? f : baseName(f);
    }
  }
  state_ = State::InPart;
  return &part_;
}

// Once the part's end is reached, every further call returns "" until NextPart is called.
Result<std::string> MultipartReader::Part::Read(size_t max) {
  if (reader_.state_ == State::Failed) {
    return Unexpected(Error::WithKind(ErrMultipart, "multipart: reader used after a failure"));
  }
  if (reader_.state_ != State::InPart) return std::string();
  return reader_.readPart(max);
}

}  // namespace tw::http
