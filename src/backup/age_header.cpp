/*
 * Writes and strictly reads the text header of an age v1 file. EncodeHeader emits the version
 * line, one argument line with base64 body lines per stanza, and the closing "---". ReadHeader
 * drives a LineReader that keeps every byte read in one buffer. readVersion checks the first line,
 * and readStanza parses each "-> " line and its body. The "---" line yields the MAC, the buffered
 * text it covers and the bytes read past it, which start the payload.
 */
#include "backup/age_header.hpp"

#include <string_view>

#include "base/encoding.hpp"

namespace tw::backup {
namespace {

constexpr std::string_view kVersionLine = "age-encryption.org/v1";
constexpr std::string_view kVersionPrefix = "age-encryption.org/";
constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr size_t kColumns = 64;
constexpr size_t kReadSize = 4096;

std::unexpected<Error> malformed(const std::string& why) {
  return Unexpected(Error::WithKind(ErrMalformedHeader, "age: malformed header: " + why));
}

bool validArgument(std::string_view arg) {
  if (arg.empty()) return false;
  for (char c : arg) {
    // Only visible ASCII from 0x21 to 0x7e passes; bytes of 0x80 and up fail too, whether char is
    // signed or not.
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

// Lines of the header, kept whole in one buffer so that the MAC's input is at hand.
class LineReader {
 public:
  explicit LineReader(ByteReader& in) : in_(in) {}

  // The next line without its line feed.
  Result<std::string_view> Next() {
    for (;;) {
      // Earlier lines stay in buf_ as the search moves on from pos_, so the MAC input can later be
      // sliced from the buffer's start.
      size_t lf = buf_.find('\n', pos_);
      if (lf != std::string::npos) {
        std::string_view line(buf_.data() + pos_, lf - pos_);
        start_ = pos_;
        pos_ = lf + 1;
        return line;
      }
      // The cap is checked only when no line feed is buffered, so buf_ may exceed kMaxHeaderSize
      // by less than one kReadSize read before this fails.
      if (buf_.size() >= kMaxHeaderSize) return malformed("longer than " + std::to_string(kMaxHeaderSize) + " bytes");
      TW_ASSIGN_OR_RETURN(bool more, fill());
      // End of input before a line feed is malformed, even on the first line; readVersion turns
      // that case into its own message.
      if (!more) return malformed("unexpected end of file");
    }
  }

  // Reads until at least `n` bytes are buffered or the input ends.
  Result<> Prefetch(size_t n) {
    // Prefetch stops at end of input without an error, so short files still reach the version
    // check.
    while (buf_.size() < n) {
      TW_ASSIGN_OR_RETURN(bool more, fill());
      if (!more) break;
    }
    return Ok();
  }

  const std::string& buffered() const { return buf_; }
  // The offset of the line last returned.
  size_t lineStart() const { return start_; }
  // Everything read past the last line returned.
  std::string Rest() const { return buf_.substr(pos_); }

 private:
  Result<bool> fill() {
    TW_ASSIGN_OR_RETURN(std::string more, in_.Read(kReadSize));
    if (more.empty()) return false;
    buf_ += more;
    return true;
  }

  ByteReader& in_;
  std::string buf_;
  size_t pos_ = 0;
  size_t start_ = 0;
};

bool isArmored(std::string_view start) {
  size_t i = start.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && start.substr(i).starts_with(kArmorBegin);
}

Result<> readVersion(LineReader& lines) {
  // With 256 bytes buffered, the armour line is found even after leading spaces, tabs, CRs or LFs.
  TW_TRY(lines.Prefetch(256));
  if (isArmored(lines.buffered())) return Unexpected(ErrArmored);
  Result<std::string_view> line = lines.Next();
  // Read errors pass through; a malformed first line falls through to the "not an age file"
  // message below.
  if (!line && !Is(line.error(), ErrMalformedHeader)) return Unexpected(line.error());
  if (line && *line == kVersionLine) return Ok();
  if (line && line->starts_with(kVersionPrefix)) {
    // At most 40 characters of the unknown version go into the message.
    std::string_view version = line->substr(kVersionPrefix.size()).substr(0, 40);
    return Unexpected(Error::WithKind(ErrUnsupportedVersion, Sprintf("age: unsupported format version %q", version)));
  }
  return malformed("not an age file (no version line)");
}

Result<Stanza> readStanza(LineReader& lines, std::string_view argLine) {
  Stanza s;
  // Parsing starts after "-> ", and each single space ends one argument, so a doubled or trailing
  // space yields an empty argument and fails.
  std::string_view rest = argLine.substr(3);
  for (;;) {
    size_t sp = rest.find(' ');
    std::string_view arg = rest.substr(0, sp);
    if (!validArgument(arg)) return malformed("invalid stanza argument line");
    s.args.emplace_back(arg);
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  std::string text;
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::string_view line, lines.Next());
    if (line.size() > kColumns) return malformed("stanza body line longer than 64 columns");
    text += line;
    // A body line of exactly 64 columns always needs a further line: a 48-byte body is 64
    // characters, so an empty line must follow it.
    if (line.size() < kColumns) break;
  }
  auto body = Base64Decode(text, Base64::RawStd);
  if (!body) return malformed("stanza body: " + body.error().message());
  s.body = std::move(*body);
  return s;
}

}  // namespace

Result<std::string> EncodeHeader(const std::vector<Stanza>& stanzas) {
  std::string out(kVersionLine);
  out += '\n';
  for (const Stanza& s : stanzas) {
    if (s.args.empty()) return Unexpected(Error::New("age: stanza without a type"));
    out += "->";
    for (const std::string& arg : s.args) {
      if (!validArgument(arg)) return Unexpected(Errorf("age: invalid stanza argument %q", arg));
      out += ' ';
      out += arg;
    }
    out += '\n';
    std::string body = Base64Encode(s.body, Base64::RawStd);
    // Full lines, then a shorter one, which is empty when the body fills its last line.
    size_t at = 0;
    // For example, a 32-byte body is 43 characters and gives one line of 43; a 48-byte body gives
    // one full line and then an empty one.
    for (; body.size() - at >= kColumns; at += kColumns) {
      out.append(body, at, kColumns);
      out += '\n';
    }
    out.append(body, at);
    out += '\n';
  }
  // The space and MAC are not written here; Encrypt appends them once the MAC over this text is
  // known.
  out += "---";
  return out;
}

Result<Header> ReadHeader(ByteReader& in, std::string& rest) {
  LineReader lines(in);
  TW_TRY(readVersion(lines));
  Header h;
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::string_view line, lines.Next());
    if (line.starts_with("-> ")) {
      TW_ASSIGN_OR_RETURN(Stanza s, readStanza(lines, line));
      h.stanzas.push_back(std::move(s));
      continue;
    }
    // Any other line, blank ones included, is malformed; "---" before any stanza fails on the next
    // check.
    if (!line.starts_with("---")) return malformed("unexpected line");
    if (h.stanzas.empty()) return malformed("no recipient stanza");
    if (line.size() < 4 || line[3] != ' ') return malformed("invalid MAC line");
    auto mac = Base64Decode(line.substr(4), Base64::RawStd);
    if (!mac || mac->size() != kHeaderMacSize) return malformed("invalid MAC");
    h.mac = std::move(*mac);
    // The version line sits at offset 0, so this covers the header from it through "---" on the
    // MAC line, without the space.
    h.macInput = lines.buffered().substr(0, lines.lineStart() + 3);
    // Bytes already read past the MAC line's line feed start the payload and go back to the
    // caller.
    rest = lines.Rest();
    return h;
  }
}

}  // namespace tw::backup
