/*
 * Quotes text for systemd unit values and desktop-entry Exec keys, and splits such values back
 * into words. Writable refuses control bytes and invalid UTF-8 before anything is written, since
 * neither file format can carry them in a line. systemdQuote wraps text in double quotes,
 * backslash-escapes quotes and backslashes, and doubles "%" (plus "$" for exec arguments);
 * SystemdWords undoes these steps. DesktopExec applies the Exec quoting first and the string
 * escape last, and DesktopExecArgs removes the two escapes in the reverse order.
 */
#include "autostart/quote.hpp"

#include "base/utf8.hpp"

namespace tw::autostart {
namespace {

// "xx" becomes "x" throughout, reading left to right.
std::string undouble(std::string_view s, char x) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    // Example: "%%%" gives "%%": the first pair collapses to one "%" and the lone third is kept.
    if (s[i] == x && i + 1 < s.size() && s[i + 1] == x) ++i;
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// systemd's C-style escape after a backslash at s[i]; advances i past it.
void unescapeC(std::string_view s, size_t& i, std::string& out) {
  // A backslash at the very end of the text produces nothing.
  if (i + 1 >= s.size()) return;
  char c = s[++i];
  switch (c) {
    case 'n':
      out += '\n';
      return;
    case 't':
      out += '\t';
      return;
    case 'r':
      out += '\r';
      return;
    case 's':
      out += ' ';
      return;
    case 'x':
      // \x needs two hex digits: "\x41" gives 'A', while "\x4" falls through and appends just 'x'.
      if (i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
        out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
        i += 2;
        return;
      }
      break;
    default:
      break;
  }
  // Any other escaped character, such as a quote or a backslash, stands for itself.
  out += c;
}

std::string systemdQuote(std::string_view text, bool execArg) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // Example: a"% becomes "a\"%%"; as an exec argument, $X becomes "$$X".
    if (c == '%' || (execArg && c == '$')) out += c;
    out += c;
  }
  return out + "\"";
}

}  // namespace

Result<> Writable(std::string_view text) {
  bool control = false;
  // Bytes below 0x20 include tab and newline; 0x7f is DEL.
  for (unsigned char c : text) control = control || c < 0x20 || c == 0x7f;
  if (control || !utf8::Valid(text)) {
    return Unexpected(Errorf("%q 里有控制字符或无效的 UTF-8,写不进自启配置", text));
  }
  return Ok();
}

std::string SystemdQuote(std::string_view text) { return systemdQuote(text, false); }
std::string SystemdQuoteArg(std::string_view text) { return systemdQuote(text, true); }

std::vector<std::string> SystemdWords(std::string_view value, bool execArgs) {
  std::vector<std::string> words;
  size_t i = 0;
  while (true) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i >= value.size()) break;
    std::string word;
    char quote = 0;
    for (; i < value.size(); ++i) {
      char c = value[i];
      // Whitespace ends a word only outside quotes, and the quote marks are dropped, so "a b"c
      // yields a bc.
      if (quote == 0 && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        unescapeC(value, i, word);
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    }
    // Doubled "%" is collapsed after unquoting; doubled "$" is collapsed only for exec arguments.
    word = undouble(word, '%');
    words.push_back(execArgs ? undouble(word, '$') : word);
  }
  return words;
}

std::string DesktopExec(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    line += '"';
    for (char c : arg) {
      // Inside double quotes, only these four characters take a backslash.
      if (c == '"' || c == '`' || c == '$' || c == '\\') line += '\\';
      if (c == '%') line += '%';
      line += c;
    }
    line += '"';
  }
  std::string value;  // the string type's own escape, applied last
  // Example: the argument a"b becomes "a\"b" and then "a\\"b".
  for (char c : line) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return value;
}

std::vector<std::string> DesktopExecArgs(std::string_view value) {
  std::string line;
  for (size_t i = 0; i < value.size(); ++i) {
    // First undoes the string escape: \\, \s, \n, \t and \r turn back into single characters.
    if (value[i] != '\\' || i + 1 >= value.size()) {
      line += value[i];
      continue;
    }
    char c = value[++i];
    line += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  std::vector<std::string> args;
  size_t i = 0;
  while (true) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::string arg;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        // Inside quotes a backslash escapes only these four.
        bool escape = line[i] == '\\' && i + 1 < line.size() &&
                      std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos;
        if (escape) ++i;
        arg += line[i];
      }
      // Steps past the closing quote; an unterminated quote simply runs to the end of the value.
      ++i;  // the closing quote
    } else {
      // An unquoted argument runs to the next space, with no escapes taken out.
      for (; i < line.size() && line[i] != ' '; ++i) arg += line[i];
    }
    args.push_back(undouble(arg, '%'));
  }
  return args;
}

}  // namespace tw::autostart
