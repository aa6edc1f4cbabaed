/*
 * Parses `.env` text in one forward pass and copies the result into the process environment.
 * Parser keeps a cursor pos_ into the text. Each parseLine call consumes one logical line, which
 * may span several physical lines when a quoted value does, and either defines a variable, skips a
 * blank or comment line, or rewinds and skips a malformed line. Definitions go into vars_ in
 * first-definition order, and index_ maps each name to its slot so a redefinition replaces the
 * value in place and later references see it. LoadDotenv reads the file, resolves references
 * through getenv and sets only the names the environment lacks.
 */
#include "config/dotenv.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <unordered_map>

#include "base/file.hpp"
#include "base/log.hpp"

namespace tw::config {
namespace {

// Limit on one value. expand checks it after each character it appends, and quoted checks it on
// the raw body of a single-quoted value.
constexpr size_t kMaxValueBytes = 128 * 1024;
// Stops `A=$A$A` repeated over many lines from growing without bound.
constexpr size_t kMaxTotalBytes = 4 * 1024 * 1024;
// A file above this size is ignored whole, before any of it is read.
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

// A newline is not a blank because it ends a line. A carriage return is a blank, so CRLF line
// endings are trimmed like trailing spaces.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

class Parser {
 public:
  // Keeps only a view of `text` and a reference to `lookup`, so both must outlive Run. A Parser
  // runs only once, because Run moves vars_ out.
  Parser(std::string_view text, const EnvLookup& lookup) : text_(text), lookup_(lookup) {}

  std::vector<EnvVar> Run() {
    // Skips a leading UTF-8 byte-order mark.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    while (pos_ < text_.size()) parseLine();
    return std::move(vars_);
  }

 private:
  // Past the end it reports a newline, so every caller sees the end of the text as the end of a
  // line.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\n'; }
  bool atLineEnd() const { return pos_ >= text_.size() || text_[pos_] == '\n'; }
  void skipBlanks() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
  }
  // Moves past the end of the line `pos_` is on.
  void skipLine() {
    size_t nl = text_.find('\n', pos_);
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
  }

  // Returns an empty view, with pos_ unchanged, when the current character cannot start a name.
  // Callers treat that as malformed.
  std::string_view readName() {
    size_t start = pos_;
    if (pos_ < text_.size() && isNameStart(text_[pos_])) {
      while (pos_ < text_.size() && isNameChar(text_[pos_])) ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

  void parseLine() {
    // Kept so that a malformed line rewinds here and skips only this one physical line, even when
    // its quote search ran across later lines.
    const size_t lineStart = pos_;
    auto malformed = [&] {
      pos_ = lineStart;
      skipLine();
    };
    skipBlanks();
    if (atLineEnd() || peek() == '#') return skipLine();
    std::string_view name = readName();
    // "export" is a prefix only when a blank follows it, so "export=3" defines a variable named
    // export.
    if (name == "export" && isBlank(peek())) {
      skipBlanks();
      name = readName();
    }
    // Catches a line that starts with a digit or "=". "A B=1" fails at the next check instead,
    // because B is not "=".
    if (name.empty()) return malformed();
    skipBlanks();
    if (peek() != '=') return malformed();
    ++pos_;
    skipBlanks();

    std::optional<std::string> value;
    if (peek() == '\'' || peek() == '"') {
      value = quoted(peek());
      // Example: A=" followed later by C="x" closes at C's first quote and leaves x" after it.
      // That fails the check below, so only A's line is dropped, and B and C are then parsed
      // normally.
      if (!value) return malformed();
      // Only blanks or a comment may follow the closing quote.
      skipBlanks();
      if (!atLineEnd() && peek() != '#') return malformed();
    } else {
      // An unquoted value runs to the end of the physical line, and its leading blanks were
      // already skipped.
      size_t end = text_.find('\n', pos_);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view raw = text_.substr(pos_, end - pos_);
      for (size_t i = 0; i < raw.size(); ++i) {
        // pos_ is past the "=", so the character before raw[0] is text_[pos_ - 1].
        char before = i == 0 ? text_[pos_ - 1] : raw[i - 1];
        // A # starts a comment only after a blank, so B=x#y keeps x#y. At raw[0] the character
        // before the value decides: C= # nothing gives an empty value, while D=#z gives #z.
        if (raw[i] == '#' && isBlank(before)) {
          raw = raw.substr(0, i);
          break;
        }
      }
      while (!raw.empty() && isBlank(raw.back())) raw.remove_suffix(1);
      // Unquoted values have no escapes, so backslashes stay literal. When an oversized expansion
      // returns nullopt, the line is dropped at the define below.
      value = expand(raw, false);
      pos_ = end;
    }
    // After a quoted value, pos_ is on the rest of the closing line, and this moves past its
    // newline.
    skipLine();
    if (value) define(name, std::move(*value));
  }

  // The content of a quoted value starting at `pos_`, which is left after the closing
  // quote; nullopt when the quote is never closed or the value is too long.
  std::optional<std::string> quoted(char quote) {
    // In double quotes a backslash skips the next character, so an escaped quote does not close
    // the value, and a value that ends in an escaped quote never closes. Single quotes have no
    // escapes.
    size_t i = pos_ + 1;
    for (; i < text_.size() && text_[i] != quote; ++i) {
      if (quote == '"' && text_[i] == '\\') ++i;
    }
    if (i >= text_.size()) return std::nullopt;
    std::string_view body = text_.substr(pos_ + 1, i - pos_ - 1);
    pos_ = i + 1;
    if (quote == '\'') {
      // Single-quoted text never goes through expand, so its length is checked here.
      if (body.size() > kMaxValueBytes) return std::nullopt;
      return std::string(body);
    }
    return expand(body, true);
  }

  // Replaces references and, in double quotes, escapes.
  std::optional<std::string> expand(std::string_view raw, bool escapes) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      // A lone backslash at the very end is copied as text by the final branch.
      if (escapes && c == '\\' && i + 1 < raw.size()) {
        char e = raw[++i];
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case '"':
          case '\\':
          case '$':
            out += e;
            break;
          // An unknown escape is kept whole, backslash included.
          default:
            out += '\\';
            out += e;
        }
      } else if (c == '$') {
        std::string_view ref;
        // A braced reference needs a non-empty name that starts with a letter or underscore and is
        // closed directly by }. Otherwise ref stays empty, only the $ is emitted and the rest is
        // copied as ordinary text. So ${A-b}, ${ x}, an unclosed ${A and $1 all stay literal.
        if (i + 1 < raw.size() && raw[i + 1] == '{') {
          size_t j = i + 2;
          while (j < raw.size() && isNameChar(raw[j])) ++j;
          if (j > i + 2 && j < raw.size() && raw[j] == '}' && isNameStart(raw[i + 2])) {
            ref = raw.substr(i + 2, j - i - 2);
            i = j;
          }
        } else if (i + 1 < raw.size() && isNameStart(raw[i + 1])) {
          size_t j = i + 1;
          while (j < raw.size() && isNameChar(raw[j])) ++j;
          ref = raw.substr(i + 1, j - i - 1);
          // Leaves i on the name's last character, since the loop's ++i then moves past it.
          i = j - 1;
        }
        if (ref.empty()) {
          out += '$';
        } else {
          out += resolve(ref);
        }
      } else {
        out += c;
      }
      // The output may overshoot by up to one resolved value before this check rejects it.
      if (out.size() > kMaxValueBytes) return std::nullopt;
    }
    return out;
  }

  // A name set in the environment wins even when its value is empty. Otherwise the latest earlier
  // definition in the file is used, and otherwise the result is empty. Definitions later in the
  // file are not yet visible.
  std::string resolve(std::string_view name) {
    if (lookup_) {
      if (std::optional<std::string> v = lookup_(name)) return std::move(*v);
    }
    auto it = index_.find(std::string(name));
    return it == index_.end() ? std::string() : vars_[it->second].value;
  }

  // total_ is the sum of the current value sizes, so a redefinition counts only the change in
  // size. A definition that would push the total past kMaxTotalBytes is dropped: a new name is
  // removed from index_ again, and an existing name keeps its old value.
  void define(std::string_view name, std::string value) {
    auto [it, inserted] = index_.try_emplace(std::string(name), vars_.size());
    size_t old = inserted ? 0 : vars_[it->second].value.size();
    if (total_ - old + value.size() > kMaxTotalBytes) {
      if (inserted) index_.erase(it);
      return;
    }
    total_ = total_ - old + value.size();
    if (inserted) {
      vars_.push_back(EnvVar{std::string(name), std::move(value)});
    } else {
      vars_[it->second].value = std::move(value);
    }
  }

  std::string_view text_;
  const EnvLookup& lookup_;
  size_t pos_ = 0;
  size_t total_ = 0;
  std::vector<EnvVar> vars_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace

// Builds a fresh Parser for each call.
std::vector<EnvVar> ParseDotenv(std::string_view text, const EnvLookup& lookup) { return Parser(text, lookup).Run(); }

void LoadDotenv(const std::string& path) {
  // Only a regular file: a FIFO or a device would block or never end.
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is read. A directory fails S_ISREG.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_size > kMaxFileBytes) {
    log::Printf("config: %s is larger than %d bytes; ignoring it", path, static_cast<int64_t>(kMaxFileBytes));
    return;
  }
  Result<std::string> text = ReadWholeFile(path);
  // A read error is ignored, just like a missing file.
  if (!text) return;
  // Every reference resolves against the environment as it stands before any of this file's
  // variables are set.
  EnvLookup fromEnvironment = [](std::string_view name) -> std::optional<std::string> {
    const char* v = ::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  // overwrite=0 leaves any variable already present untouched, even an empty one.
  for (const EnvVar& var : ParseDotenv(*text, fromEnvironment)) {
    // The environment cannot hold a NUL byte.
    if (var.value.find('\0') != std::string::npos) continue;
    ::setenv(var.name.c_str(), var.value.c_str(), /*overwrite=*/0);
  }
}

}  // namespace tw::config
