/*
 * Tests the quoting writers and readers of quote.hpp in four ways: exact output for fixed inputs,
 * round trips of awkward text through each writer and its reader, reading of hand-written values,
 * and which text Writable refuses. The round trips share one table of strings. It holds quotes,
 * backslashes, "%", "$", non-ASCII text, shell characters, spaces at both ends and the empty
 * string.
 */
#include "autostart/quote.hpp"

#include <gtest/gtest.h>

namespace tw::autostart {
namespace {

// Text that each writer must carry through its reader unchanged.
const char* const kAwkward[] = {
    "plain", "/home/u/with space", "say \"hi\"", "it's", "back\\slash", "trailing\\",          "100%",  "%%h",
    "$HOME", "${HOME}$$",          "é 中文 🙂",  "a=b",  "`cmd`",       "semi;colon & <x> |y", "#hash", "  both ends  ",
    "",
};

TEST(SystemdQuote, EscapesQuotesBackslashesAndSpecifiers) {
  // The argument form differs from the plain form only in doubling "$": "$x" stays as it is in
  // SystemdQuote and becomes "$$x" in SystemdQuoteArg.
  EXPECT_EQ(SystemdQuote("a \"b\" \\c 100% $x"), R"("a \"b\" \\c 100%% $x")");
  EXPECT_EQ(SystemdQuoteArg("a \"b\" \\c 100% $x"), R"("a \"b\" \\c 100%% $$x")");
  EXPECT_EQ(SystemdQuote("é"), "\"é\"");
}

TEST(SystemdQuote, ReadsBackWordForWord) {
  for (const char* text : kAwkward) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SystemdWords(SystemdQuote(text), false), std::vector<std::string>{text});
    EXPECT_EQ(SystemdWords(SystemdQuoteArg(text), true), std::vector<std::string>{text});
    // Two quoted words after an unquoted one, with two spaces between them, check that splitting
    // skips runs of blanks and that a closing quote ends a word.
    EXPECT_EQ(SystemdWords("/usr/bin/env " + SystemdQuoteArg(text) + "  " + SystemdQuoteArg(text), true),
              (std::vector<std::string>{"/usr/bin/env", text, text}));
  }
}

// Single quotes keep a double quote literal, the escapes \t, \x41 and \s are undone, and an empty
// value yields no words.
TEST(SystemdWords, ReadsWhatSystemdAccepts) {
  struct Case {
    const char* value;
    std::vector<std::string> words;
  } cases[] = {
      {"/bin/a b", {"/bin/a", "b"}},
      {"  'single \"q\"'\t\"x\\ty\"", {"single \"q\"", "x\ty"}},
      {R"(a\x41\sb)", {"aA b"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(SystemdWords(c.value, false), c.words);
  }
}

TEST(DesktopExec, QuotesEveryArgumentAndEscapesTwice) {
  // Exec-level escapes first (\" \\ \$), then the string type doubles each backslash.
  EXPECT_EQ(DesktopExec({"/usr/bin/env", "A=b \"c\" \\d $e %f `g`"}),
            R"("/usr/bin/env" "A=b \\"c\\" \\\\d \\$e %%f \\`g\\`")");
}

// Each argv has a fixed program, an assignment-style argument holding the text and the bare text,
// and must come back unchanged.
TEST(DesktopExec, ReadsBackArgumentForArgument) {
  for (const char* text : kAwkward) {
    SCOPED_TRACE(text);
    std::vector<std::string> argv{"/usr/bin/env", std::string("X=") + text, text};
    EXPECT_EQ(DesktopExecArgs(DesktopExec(argv)), argv);
  }
  // Unquoted arguments and the string escapes of hand-written entries.
  EXPECT_EQ(DesktopExecArgs(R"(prog  --flag\sx "a\\\\b" "k\\q" 5%%)"),
            (std::vector<std::string>{"prog", "--flag", "x", "a\\b", "k\\q", "5%"}));
}

// Tab and DEL count as control characters and a lone 0xff byte as invalid UTF-8, while multibyte
// text and shell or specifier characters pass.
TEST(Writable, RefusesControlCharactersAndInvalidUtf8) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"/home/u/数据 \"x\" $y 100%", true},
      {"line\nbreak", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"bad\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Writable(c.text).has_value(), c.ok);
  }
}

}  // namespace
}  // namespace tw::autostart
