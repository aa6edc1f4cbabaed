#include "autostart/launcher_files.hpp"

#include "autostart/quote.hpp"

namespace tw::autostart {
namespace {

constexpr const char* kComment = "# 由 tarnwick 自己写入(node service install)。删掉这个文件就是关掉开机自启。\n";

// The value of the first line "key=value" of a file, without its line break.
std::string_view valueOf(std::string_view text, std::string_view key) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
    start = end + 1;
  }
  return {};
}

Result<> checkWritable(const EnvCommand& command) {
  for (const auto& [name, value] : command.env) {
    TW_TRY(Writable(name));
    TW_TRY(Writable(value));
  }
  return Writable(command.program);
}

// systemd refuses quotes and backslashes in an executable's path, and expands "$" in
// the argv[0] it makes of it; an argument may hold all of these.
bool plainExecutable(std::string_view path) { return path.find_first_of("\"'\\$") == std::string_view::npos; }

std::string escapeSpecifiers(std::string_view s) {
  std::string out;
  for (char c : s) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

}  // namespace

Result<std::string> UnitText(const EnvCommand& command, const std::string& logPath) {
  TW_TRY(checkWritable(command));
  TW_TRY(Writable(logPath));
  std::string exec;
  if (plainExecutable(command.program)) {
    exec = SystemdQuote(command.program);
  } else {
    TW_TRY(EnvArgv({{}, command.program}));
    exec = std::string(kEnvProgram) + " " + SystemdQuoteArg(command.program);
  }
  std::string text = kComment;
  text += "[Unit]\nDescription=tarnwick node\n\n[Service]\nType=simple\n";
  for (const auto& [name, value] : command.env) text += "Environment=" + SystemdQuote(name + "=" + value) + "\n";
  text += "ExecStart=" + exec + "\n";
  text += "Restart=on-failure\nRestartSec=5\n";
  // This setting takes the rest of the line as the path, unquoted.
  text += "StandardOutput=append:" + escapeSpecifiers(logPath) + "\nStandardError=inherit\n";
  text += "\n[Install]\nWantedBy=default.target\n";
  return text;
}

EnvCommand UnitCommand(std::string_view text) { return ParseEnvArgv(SystemdWords(valueOf(text, "ExecStart"), true)); }

Result<std::string> DesktopEntryText(const EnvCommand& command) {
  TW_TRY(checkWritable(command));
  TW_ASSIGN_OR_RETURN(auto argv, EnvArgv(command));
  std::string text = kComment;
  text += "[Desktop Entry]\nType=Application\nName=tarnwick node\n";
  text += "Exec=" + DesktopExec(argv) + "\n";
  text += "Terminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

std::vector<std::string> DesktopEntryArgv(std::string_view text) {
  std::string_view exec = valueOf(text, "Exec");
  if (exec.empty()) return {};
  return DesktopExecArgs(exec);
}

}  // namespace tw::autostart
