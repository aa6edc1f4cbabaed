/*
 * Checks the exact lines of both launcher files and that reading each file back gives the command
 * that wrote it. The shared command uses a data directory with non-ASCII text, a space, double
 * quotes and "%", so every layer of quoting is exercised. The program cases show which paths the
 * unit starts through env and which ones no file can hold.
 */
#include "autostart/launcher_files.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tw::autostart {
namespace {

// The files' comment line without its line break, since lines() strips the breaks.
const char* const kComment = "# 由 tarnwick 自己写入(node service install)。删掉这个文件就是关掉开机自启。";

// getline drops each "\n", and a trailing break yields no empty last element.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The map orders the variables by name, so NODE_DATA_DIR comes out first in both files.
const EnvCommand kCommand{{{"PORT", "8080"}, {"NODE_MANAGED", "1"}, {"NODE_DATA_DIR", "/home/u/数据 \"x\" 100%"}},
                          "/opt/tw/node"};

TEST(UnitText, WritesEveryLine) {
  auto text = UnitText(kCommand, "/home/u/数据 \"x\" 100%/node.log");
  ASSERT_TRUE(text) << text.error().message();
  // In Environment= lines, quotes are backslash-escaped and "%" doubled. StandardOutput keeps the
  // quotes raw but still doubles "%".
  EXPECT_EQ(lines(*text), (std::vector<std::string>{
                              kComment,
                              "[Unit]",
                              "Description=tarnwick node",
                              "",
                              "[Service]",
                              "Type=simple",
                              R"(Environment="NODE_DATA_DIR=/home/u/数据 \"x\" 100%%")",
                              R"(Environment="NODE_MANAGED=1")",
                              R"(Environment="PORT=8080")",
                              R"(ExecStart="/opt/tw/node")",
                              "Restart=on-failure",
                              "RestartSec=5",
                              R"(StandardOutput=append:/home/u/数据 "x" 100%%/node.log)",
                              "StandardError=inherit",
                              "",
                              "[Install]",
                              "WantedBy=default.target",
                          }));
  EXPECT_EQ(UnitCommand(*text).program, "/opt/tw/node");
}

// A path with only spaces, non-ASCII text or "%" is quoted directly. A quote, apostrophe,
// backslash or "$" sends the program through env, with "$" doubled. "=" is refused by EnvArgv, and
// a newline is refused by Writable.
TEST(UnitText, StartsAnAwkwardProgramThroughEnv) {
  struct Case {
    std::string program;
    std::string execStart;  // "" when the unit cannot be written
  } cases[] = {
      {"/opt/a b/é 100%/node", R"(ExecStart="/opt/a b/é 100%%/node")"},
      {"/opt/it's/node", R"(ExecStart=/usr/bin/env "/opt/it's/node")"},
      {"/opt/\"q\"/node", R"(ExecStart=/usr/bin/env "/opt/\"q\"/node")"},
      {"/opt/back\\slash/node", R"(ExecStart=/usr/bin/env "/opt/back\\slash/node")"},
      {"/opt/$HOME/node", R"(ExecStart=/usr/bin/env "/opt/$$HOME/node")"},
      {"/opt/a=\"b\"/node", ""},  // env would take it for a variable
      {"/opt/line\nbreak", ""},   // no unit file can carry it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    auto text = UnitText({kCommand.env, c.program}, "/tmp/node.log");
    if (c.execStart.empty()) {
      EXPECT_FALSE(text);
      continue;
    }
    ASSERT_TRUE(text) << text.error().message();
    auto all = lines(*text);
    EXPECT_NE(std::find(all.begin(), all.end(), c.execStart), all.end()) << *text;
    // Reading the ExecStart line back must undo every escape and return the original path.
    EXPECT_EQ(UnitCommand(*text).program, c.program);
  }
}

TEST(DesktopEntryText, RunsTheProgramThroughEnvWithTheVariables) {
  auto text = DesktopEntryText(kCommand);
  ASSERT_TRUE(text) << text.error().message();
  // Each argument is double-quoted. An inner quote gets a backslash, and that backslash is then
  // doubled by the string escape, giving \\"; "%" is doubled.
  EXPECT_EQ(lines(*text), (std::vector<std::string>{
                              kComment,
                              "[Desktop Entry]",
                              "Type=Application",
                              "Name=tarnwick node",
                              R"(Exec="/usr/bin/env" "NODE_DATA_DIR=/home/u/数据 \\"x\\" 100%%" "NODE_MANAGED=1" )"
                              R"("PORT=8080" "/opt/tw/node")",
                              "Terminal=false",
                              "NoDisplay=true",
                              "X-GNOME-Autostart-enabled=true",
                          }));
  EnvCommand back = ParseEnvArgv(DesktopEntryArgv(*text));
  EXPECT_EQ(back.env, kCommand.env);
  EXPECT_EQ(back.program, kCommand.program);

  // "=" in the program is refused, and a tab in a value counts as a control character.
  EXPECT_FALSE(DesktopEntryText({kCommand.env, "/opt/a=b/node"}));
  EXPECT_FALSE(DesktopEntryText({{{"NODE_DATA_DIR", "/a\tb"}}, "/opt/node"}));
}

}  // namespace
}  // namespace tw::autostart
