/*
 * Runs systemctl --user with an argument vector through RunProgram and turns its exit status into
 * a bool or an error.
 */
#include "autostart/systemd_user.hpp"

#include "base/process.hpp"
#include "base/utf8.hpp"

namespace tw::autostart::systemd {
namespace {

Result<ProgramResult> run(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"systemctl", "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

}  // namespace

bool ManagerAnswers() {
  auto r = run({"show-environment"});
  // A failure to start systemctl and a non-zero exit both count as no manager.
  return r && r->status == 0;
}

Result<> Systemctl(const std::vector<std::string>& args) {
  TW_ASSIGN_OR_RETURN(ProgramResult r, run(args));
  if (r.status == 0) return Ok();
  std::string command = "systemctl --user";
  // The arguments are joined with single spaces, unquoted, only for the error message.
  for (const std::string& a : args) command += " " + a;
  return Unexpected(Errorf("%s: %s", command, utf8::TrimSpace(r.output)));
}

bool IsActive(const std::string& unit) {
  auto r = run({"is-active", "--quiet", unit});
  return r && r->status == 0;
}

}  // namespace tw::autostart::systemd
