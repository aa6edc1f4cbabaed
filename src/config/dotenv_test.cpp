/*
 * Checks ParseDotenv against a table of inputs, using a map-backed lookup in place of the
 * environment, and also checks the value-size bound and LoadDotenv against the real process
 * environment.
 */
#include "config/dotenv.hpp"

#include <stdlib.h>

#include <map>

#include <gtest/gtest.h>

#include "testing/environment.hpp"
#include "testing/temp_dir.hpp"

namespace tw::config {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// The lookup captures `environment` by reference and is used only during the ParseDotenv call.
Vars parse(std::string_view text, const std::map<std::string, std::string>& environment = {}) {
  EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = environment.find(std::string(name));
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
  Vars out;
  for (EnvVar& v : ParseDotenv(text, lookup)) out.emplace_back(v.name, v.value);
  return out;
}

TEST(Dotenv, Syntax) {
  struct Case {
    const char* name;
    std::string text;
    Vars want;
  };
  // In the references case, $FROM_ENV.$A_ gives "env." because the dot ends the first name and A_
  // is a separate, undefined name.
  const Case cases[] = {
      {"plain", "A=1\nB = two words  \n\tC=3", {{"A", "1"}, {"B", "two words"}, {"C", "3"}}},
      {"comments and blanks",
       "# head\n\n   # indented\nA=1 # note\nB=x#y\nC= # nothing\nD=#z",
       {{"A", "1"}, {"B", "x#y"}, {"C", ""}, {"D", "#z"}}},
      {"export prefix", "export A=1\nexport\tB='two'\nexport=3", {{"A", "1"}, {"B", "two"}, {"export", "3"}}},
      {"single quotes are literal",
       "A='$B ${B} \\n # not a comment' # comment",
       {{"A", "$B ${B} \\n # not a comment"}}},
      {"double-quote escapes", R"(A="l1\nl2\tq\"q\" b\\s \$B \x")", {{"A", "l1\nl2\tq\"q\" b\\s $B \\x"}}},
      {"quoted values span lines", "A=\"one\ntwo\"\nB='x\ny'\nC=3", {{"A", "one\ntwo"}, {"B", "x\ny"}, {"C", "3"}}},
      {"empty values", "A=\nB=''\nC=\"\"  \nD=   ", {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},
      {"crlf and bom",
       "\xEF\xBB\xBF"
       "A=1\r\nB=\"x\"\r\nC='y'  \r\n",
       {{"A", "1"}, {"B", "x"}, {"C", "y"}}},
      {"later definition wins", "A=1\nB=2\nA=3", {{"A", "3"}, {"B", "2"}}},
      {"references",
       "A=x\nB=${A}/$A/${MISSING}/$FROM_ENV.$A_\nC=\"${A}y\"\nD=pre${A}post",
       {{"A", "x"}, {"B", "x/x//env."}, {"C", "xy"}, {"D", "prexpost"}}},
      {"environment beats the file in references", "SHADOWED=file\nB=$SHADOWED", {{"SHADOWED", "file"}, {"B", "env"}}},
      {"dollars that are no reference", "A=$ 5 ${ x} $1 ${A-b} ${A $", {{"A", "$ 5 ${ x} $1 ${A-b} ${A $"}}},
      {"malformed lines are skipped",
       "1A=x\nNOEQ\n=v\nA B=1\nU=\"open\nB=2\nC='x' junk\nD=4\nE='unterminated",
       {{"B", "2"}, {"D", "4"}}},
      {"unterminated quote ends at a later quote", "A=\"open\nB=2\nC=\"x\"", {{"B", "2"}, {"C", "x"}}},
      {"escaped quote at end of text", "A=\"x\\\"", {}},
  };
  // FROM_ENV supplies a value for references. SHADOWED is also defined in one case's file: the
  // parser still returns that file definition, while references see the environment's value.
  const std::map<std::string, std::string> environment = {{"FROM_ENV", "env"}, {"SHADOWED", "env"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.text, environment), c.want);
  }
}

TEST(Dotenv, ExpansionIsBounded) {
  std::string text = "A=xxxxxxxxxxxxxxxx\n";
  // A starts at 16 bytes and doubles on each line. After 13 doublings it is 131072 bytes, exactly
  // the 128 KiB limit, and the next doubling expands past it. That line and every later one are
  // dropped, which leaves 131072 bytes.
  for (int i = 0; i < 40; ++i) text += "A=$A$A\n";
  Vars got = parse(text);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_LE(got[0].second.size(), 128u * 1024);
  EXPECT_GE(got[0].second.size(), 64u * 1024);
}

TEST(Dotenv, LoadSetsOnlyWhatTheEnvironmentLacks) {
  testing::TempDir tmp;
  testing::ScopedEnvironment env;
  env.Set("TW_DOTENV_EMPTY", "");
  env.Set("TW_DOTENV_KEEP", "keep");
  env.Unset("TW_DOTENV_NEW");
  env.Unset("TW_DOTENV_REF");
  testing::WriteFile(tmp / ".env",
                     "TW_DOTENV_EMPTY=filled\nTW_DOTENV_KEEP=other\nTW_DOTENV_NEW=new\n"
                     "TW_DOTENV_REF=\"${TW_DOTENV_KEEP}+$TW_DOTENV_NEW\"\n");
  // TW_DOTENV_REF takes KEEP from the environment and NEW from the file's earlier line, since NEW
  // was unset when parsing began.
  LoadDotenv((tmp / ".env").string());
  EXPECT_STREQ(::getenv("TW_DOTENV_EMPTY"), "");
  EXPECT_STREQ(::getenv("TW_DOTENV_KEEP"), "keep");
  EXPECT_STREQ(::getenv("TW_DOTENV_NEW"), "new");
  EXPECT_STREQ(::getenv("TW_DOTENV_REF"), "keep+new");

  // Nothing there, or not a file: silently nothing.
  LoadDotenv((tmp / "missing").string());
  // A directory fails the regular-file check.
  LoadDotenv(tmp.str());
}

}  // namespace
}  // namespace tw::config
