/*
 * Validates JSON with a recursive Scanner that only moves a position and reports errors of kind
 * ErrSyntax, and builds the other readers on it. Compact, DecodeString, ParseObject and ParseArray
 * check their whole input first, then make a second pass that can assume well-formed bytes.
 * Writing goes through EncodeString, which SortedObject, ObjectWriter and StringArray use for keys
 * and texts, while raw values are copied as given.
 */
#include "base/rawjson.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/utf8.hpp"

namespace tw::rawjson {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A recursive-descent scanner over one buffer. On success `pos` is just past the value.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // value(0) is the top level and each object or array passes depth + 1 to its children, so a
  // value inside 513 nested arrays sits at depth 513 and fails. The end-of-input check comes
  // first, so truncated input reports end of input even when too deep.
  Result<> value(int depth) {
    skipSpace();
    if (pos_ >= s_.size()) return fail("unexpected end of JSON input");
    if (depth > kMaxDepth) return fail("exceeded max depth");
    char c = s_[pos_];
    switch (c) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return fail(Sprintf("invalid character %s looking for beginning of value", describe(c)));
    }
  }

  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }
  size_t pos() const { return pos_; }
  bool atEnd() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void advance() { ++pos_; }

  std::unexpected<Error> fail(std::string msg) const;

  // Bytes below 0x20 are shown in hex, so a tab appears as '\x9'.
  static std::string describe(char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    if (static_cast<unsigned char>(c) < 0x20)
      return Sprintf("'\\x%x'", static_cast<unsigned>(static_cast<unsigned char>(c)));
    return std::string("'") + c + "'";
  }

  Result<> string() {
    ++pos_;  // opening quote
    while (pos_ < s_.size()) {
      unsigned char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return Ok();
      }
      if (c < 0x20) return fail(Sprintf("invalid character %s in string literal", describe(static_cast<char>(c))));
      if (c == '\\') {
        if (pos_ + 1 >= s_.size()) break;
        char e = s_[pos_ + 1];
        if (e == 'u') {
          if (pos_ + 6 > s_.size()) break;
          for (size_t k = pos_ + 2; k < pos_ + 6; ++k) {
            if (!isxdigit(static_cast<unsigned char>(s_[k]))) {
              return fail(Sprintf("invalid character %s in \\u hexadecimal character escape", describe(s_[k])));
            }
          }
          pos_ += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return fail(Sprintf("invalid character %s in string escape code", describe(e)));
        }
        pos_ += 2;
        continue;
      }
      ++pos_;
    }
    return fail("unexpected end of JSON input");
  }

 private:
  // After a comma the loop demands another key, so {"a":1,} fails at the '}' while looking for a
  // key string.
  Result<> object(int depth) {
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return Ok();
    }
    while (true) {
      skipSpace();
      if (pos_ >= s_.size()) return fail("unexpected end of JSON input");
      if (s_[pos_] != '"') {
        return fail(Sprintf("invalid character %s looking for beginning of object key string", describe(s_[pos_])));
      }
      TW_TRY(string());
      skipSpace();
      if (pos_ >= s_.size()) return fail("unexpected end of JSON input");
      if (s_[pos_] != ':') return fail(Sprintf("invalid character %s after object key", describe(s_[pos_])));
      ++pos_;
      TW_TRY(value(depth + 1));
      skipSpace();
      if (pos_ >= s_.size()) return fail("unexpected end of JSON input");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return Ok();
      }
      return fail(Sprintf("invalid character %s after object key:value pair", describe(s_[pos_])));
    }
  }

  Result<> array(int depth) {
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Ok();
    }
    while (true) {
      TW_TRY(value(depth + 1));
      skipSpace();
      if (pos_ >= s_.size()) return fail("unexpected end of JSON input");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return Ok();
      }
      return fail(Sprintf("invalid character %s after array element", describe(s_[pos_])));
    }
  }

  Result<> literal(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k) {
      if (pos_ + k >= s_.size()) return fail("unexpected end of JSON input");
      if (s_[pos_ + k] != word[k]) {
        return fail(Sprintf("invalid character %s in literal %s (expecting %s)", describe(s_[pos_ + k]),
                            std::string(word), describe(word[k])));
      }
    }
    pos_ += word.size();
    return Ok();
  }

  // Follows the JSON grammar: an optional minus, then a single 0 or digits not starting with 0,
  // then an optional fraction and exponent. In "01" the scan stops after the 0, and the caller
  // then rejects the '1'.
  Result<> number() {
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    auto bad = [&](const char* where) {
      if (pos_ >= s_.size()) return fail("unexpected end of JSON input");
      return fail(Sprintf("invalid character %s %s", describe(s_[pos_]), where));
    };
    if (s_[pos_] == '-') ++pos_;
    if (!digit()) return bad("in numeric literal");
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digit()) return bad("after decimal point in numeric literal");
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) return bad("in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    return Ok();
  }

  std::string_view s_;
  size_t pos_ = 0;
};

std::unexpected<Error> Scanner::fail(std::string msg) const {
  return Unexpected(Error::WithKind(ErrSyntax, std::move(msg)));
}

// The returned view keeps any leading white space but not trailing white space, because end is
// taken before the last skipSpace.
Result<std::string_view> oneValue(std::string_view json, Scanner& sc) {
  TW_TRY(sc.value(0));
  size_t end = sc.pos();
  sc.skipSpace();
  if (!sc.atEnd()) {
    return sc.fail(Sprintf("invalid character %s after top-level value", Scanner::describe(sc.peek())));
  }
  return json.substr(0, end);
}

void appendEscapedRune(std::string& out, int32_t cp) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u";
  out += hex[(cp >> 12) & 15];
  out += hex[(cp >> 8) & 15];
  out += hex[(cp >> 4) & 15];
  out += hex[cp & 15];
}

}  // namespace

Result<> Validate(std::string_view json) {
  Scanner sc(json);
  TW_TRY(oneValue(json, sc));
  return Ok();
}

// Validation comes first, so every backslash inside a string has a byte after it, and the quote
// toggling follows the real string boundaries. White space is dropped only outside strings; the
// closing quote resets inString and is then copied by the final append.
Result<std::string> Compact(std::string_view json) {
  TW_TRY(Validate(json));
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (inString) {
      if (c == '\\') {
        out += c;
        out += json[++i];
        continue;
      }
      if (c == '"') inString = false;
      if (c == '<' || c == '>' || c == '&') {
        appendEscapedRune(out, c);
        continue;
      }
      // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
      if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < json.size() &&
          static_cast<unsigned char>(json[i + 1]) == 0x80 && (static_cast<unsigned char>(json[i + 2]) & 0xFE) == 0xA8) {
        // The last byte's low bit picks the code point: A8 gives 0x2028 and A9 gives 0x2029.
        appendEscapedRune(out, 0x2028 | (json[i + 2] & 1));
        i += 2;
        continue;
      }
      out += c;
      continue;
    }
    if (isSpace(c)) continue;
    if (c == '"') inString = true;
    out += c;
  }
  return out;
}

std::string EncodeString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  auto verbatim = [](unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  };
  for (size_t i = 0; i < text.size();) {
    size_t run = i;
    while (run < text.size() && verbatim(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    unsigned char c = text[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          appendEscapedRune(out, c);
          break;
        default:
          if (c < 0x20) {
            appendEscapedRune(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    auto [cp, len] = utf8::Decode(text.substr(i));
    if (cp < 0) {
      out += "\\ufffd";
      i += 1;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      appendEscapedRune(out, cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

// The Scanner pass proves the input is exactly one complete string literal, so the loop below
// reads escapes and hex digits without bounds checks; "\"a\" " with a trailing space fails the
// position check.
Result<std::string> DecodeString(std::string_view lit) {
  Scanner sc(lit);
  if (lit.empty() || lit.front() != '"') return sc.fail("not a JSON string");
  TW_TRY(sc.string());
  if (sc.pos() != lit.size()) return sc.fail("not a JSON string");
  std::string out;
  // Relies on validated digits: OR-ing 0x20 lowercases a letter, so 'A' and 'a' both give 10.
  auto hex4 = [&](size_t at) {
    int32_t v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      char h = lit[k];
      v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    return v;
  };
  for (size_t i = 1; i + 1 < lit.size();) {
    char c = lit[i];
    if (c != '\\') {
      auto [cp, len] = utf8::Decode(lit.substr(i, lit.size() - 1 - i));
      if (cp < 0) {
        utf8::Append(out, 0xFFFD);
        i += 1;
      } else {
        out.append(lit.substr(i, len));
        i += len;
      }
      continue;
    }
    char e = lit[i + 1];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        int32_t cp = hex4(i + 2);
        i += 6;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= lit.size() - 1 && lit[i] == '\\' && lit[i + 1] == 'u') {
          int32_t lo = hex4(i + 2);
          if (lo >= 0xDC00 && lo < 0xE000) {
            utf8::Append(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
            i += 6;
            continue;
          }
        }
        // A lone surrogate becomes U+FFFD; when the next escape was not a low surrogate, i already
        // points at it, so it is decoded on the next pass.
        utf8::Append(out, (cp >= 0xD800 && cp < 0xE000) ? 0xFFFD : cp);
        continue;
      }
      default:
        out += e;  // " \ /
    }
    i += 2;
  }
  return out;
}

// After the first Scanner has checked the whole input, the second one walks it knowing each peek
// and advance stays in range and each ':' and ',' sits where expected. Each raw value is cut out
// without its surrounding white space but with its inner white space kept.
Result<std::vector<Member>> ParseObject(std::string_view json) {
  Scanner sc(json);
  TW_TRY(oneValue(json, sc));
  Scanner walk(json);
  walk.skipSpace();
  if (walk.atEnd() || walk.peek() != '{') return walk.fail("JSON value is not an object");
  walk.advance();
  constexpr size_t kIndexFrom = 16;
  std::vector<Member> members;
  std::unordered_map<std::string, size_t> index;  // key to position, from kIndexFrom members on
  while (true) {
    walk.skipSpace();
    if (walk.peek() == '}') break;
    size_t keyStart = walk.pos();
    TW_TRY(walk.string());
    TW_ASSIGN_OR_RETURN(std::string key, DecodeString(json.substr(keyStart, walk.pos() - keyStart)));
    walk.skipSpace();
    walk.advance();  // ':'
    walk.skipSpace();
    size_t valueStart = walk.pos();
    TW_TRY(walk.value(1));
    std::string raw(json.substr(valueStart, walk.pos() - valueStart));
    // A linear look for a repeated key while the object is small; an index once it is not,
    // so that a body of many thousand keys is not quadratic.
    size_t same = members.size();
    // When the 17th member arrives, the index is built from the first 16 and used from then on. A
    // repeated key keeps the position of its first occurrence and takes the newest bytes:
    // {"a":1,"b":2,"a":3} gives a:3, then b:2.
    if (index.empty() && members.size() < kIndexFrom) {
      for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].key == key) same = i;
      }
    } else {
      if (index.empty()) {
        for (size_t i = 0; i < members.size(); ++i) index.emplace(members[i].key, i);
      }
      auto [it, added] = index.emplace(key, members.size());
      if (!added) same = it->second;
    }
    if (same != members.size()) {
      members[same].raw = std::move(raw);
    } else {
      members.push_back(Member{std::move(key), std::move(raw)});
    }
    walk.skipSpace();
    if (walk.peek() == ',') walk.advance();
  }
  return members;
}

Result<std::vector<std::string>> ParseArray(std::string_view json) {
  Scanner sc(json);
  TW_TRY(oneValue(json, sc));
  Scanner walk(json);
  walk.skipSpace();
  if (walk.atEnd() || walk.peek() != '[') return walk.fail("JSON value is not an array");
  walk.advance();
  std::vector<std::string> items;
  while (true) {
    walk.skipSpace();
    if (walk.peek() == ']') break;
    size_t start = walk.pos();
    TW_TRY(walk.value(1));
    items.emplace_back(json.substr(start, walk.pos() - start));
    walk.skipSpace();
    if (walk.peek() == ',') walk.advance();
  }
  return items;
}

// std::string comparison orders keys by unsigned byte value, so "B" sorts before "a".
std::string SortedObject(std::vector<std::pair<std::string, std::string>> members) {
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  bool first = true;
  for (const auto& [key, raw] : members) {
    if (!first) out += ',';
    first = false;
    out += EncodeString(key);
    out += ':';
    out += raw;
  }
  out += '}';
  return out;
}

}  // namespace tw::rawjson

namespace tw::rawjson {

// out_ holds only "{" until the first member, so a size above 1 means a comma is needed.
ObjectWriter& ObjectWriter::Raw(std::string_view key, std::string_view raw) {
  if (out_.size() > 1) out_ += ',';
  out_ += EncodeString(key);
  out_ += ':';
  out_ += raw;
  return *this;
}

ObjectWriter& ObjectWriter::String(std::string_view key, std::string_view text) { return Raw(key, EncodeString(text)); }

// Callable only on an rvalue, because it moves the buffer out; the writer is not meant to be used
// afterwards.
std::string ObjectWriter::Finish() && {
  out_ += '}';
  return std::move(out_);
}

// Joins the values with commas and no white space; an empty list gives [].
std::string Array(const std::vector<std::string>& rawValues) {
  std::string out = "[";
  for (size_t i = 0; i < rawValues.size(); ++i) {
    if (i) out += ',';
    out += rawValues[i];
  }
  return out + "]";
}

std::string StringArray(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    out += EncodeString(texts[i]);
  }
  return out + "]";
}

}  // namespace tw::rawjson
