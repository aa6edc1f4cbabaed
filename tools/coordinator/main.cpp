// coordinator: the coordination server. Without arguments it serves; `coordinator user add
// NAME` creates an account, reading its password from standard input (without echo when
// that is a terminal). Exit statuses: 0 done, 1 failed, 2 wrong invocation.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/log.hpp"
#include "config/dotenv.hpp"
#include "coordinator/handlers.hpp"
#include "coordinator/hub.hpp"
#include "coordinator/service.hpp"
#include "coordinator/settings.hpp"
#include "coordinator/sqlite_store.hpp"
#include "coordinator/stun.hpp"
#include "http/listen.hpp"
#include "http/server.hpp"

namespace tw::coordinator {
namespace {

// Printed for any invocation other than none or "user add NAME", with exit status 2.
constexpr const char* kUsage =
    "usage: coordinator                  serve (settings from the environment and .env)\n"
    "       coordinator user add NAME    create an account; the password is read from standard input\n";

// One line from standard input; on a terminal, prompted and not echoed.
std::optional<std::string> readSecretLine(const char* prompt) {
  bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    // The terminal settings are saved so they can be restored after the line is read; only ECHO is
    // cleared. TCSAFLUSH drops input typed before each change takes effect.
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  // Only end of input with nothing read gives nullopt; an empty line gives an empty password,
  // which account creation refuses as shorter than 8 bytes.
  if (!got && line.empty()) return std::nullopt;
  // Drops the carriage return that CRLF input leaves at the end of the line.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Result<std::unique_ptr<Store>> openStore(const Settings& s) {
  // The data directory is created with mode 0700 before the database file coordinator.db is opened
  // inside it.
  TW_TRY(MakeDirs(s.dataDir, 0700), "create data directory %s: %w", s.dataDir);
  return OpenSqliteStore(s.dataDir + "/coordinator.db");
}

int addUser(const Settings& settings, const std::string& name) {
  auto password = readSecretLine(("Password for " + name + ": ").c_str());
  if (!password) {
    std::fprintf(stderr, "coordinator: no password given on standard input\n");
    return 1;
  }
  // Piped input is read once; only a terminal is asked to confirm.
  if (isatty(STDIN_FILENO)) {
    auto again = readSecretLine("Again: ");
    if (!again || *again != *password) {
      std::fprintf(stderr, "coordinator: the passwords differ\n");
      return 1;
    }
  }
  auto store = openStore(settings);
  if (!store) {
    std::fprintf(stderr, "coordinator: %s\n", store.error().message().c_str());
    return 1;
  }
  // Account creation goes only through the store, so this Hub stays unattached.
  Hub hub;
  Service service(**store, hub);
  auto account = service.AddUser(name, *password, "");
  if (!account) {
    std::fprintf(stderr, "coordinator: %s\n", account.error().message().c_str());
    return 1;
  }
  std::printf("user %s added\n", account->username.c_str());
  return 0;
}

std::string joinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]:" + port;
  return host + ":" + port;
}

int serve(const Settings& settings) {
  auto store = openStore(settings);
  if (!store) log::Fatalf("coordinator: %v", store.error());
  log::Printf("coordinator: data directory %s", settings.dataDir);

  HubLimits limits;
  limits.envelopesPerSecond = settings.envelopesPerSecond;
  // The burst is twice the rate: a setting of 50 lets a client send 100 envelopes at once before
  // it is held to 50 per second.
  limits.envelopeBurst = 2.0 * settings.envelopesPerSecond;
  Hub hub(limits);
  ServiceOptions options;
  options.openSignup = settings.openSignup;
  Service service(**store, hub, options);
  // Attached before anything is served, since the Hub asks the service's store on every join,
  // relay check and contact notice.
  hub.Attach(service);
  http::Router router;
  Handlers handlers(service, hub, settings.secureCookies);
  handlers.Register(router);

  auto listener = http::Listen(joinHostPort(settings.bindAddr, settings.port));
  if (!listener) log::Fatalf("coordinator: %v", listener.error());
  auto stun = AddressService::Start(settings.bindAddr, settings.stunPort);
  if (!stun) log::Fatalf("coordinator: %v", stun.error());

  // Expired sessions, challenges and tokens are dropped now and then.
  std::jthread purge([&store](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // Sleeps in one-second steps so that a stop request ends the loop within about a second; a
      // purge runs every 600 seconds.
      for (int i = 0; i < 600 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::seconds(1));
      if (auto purged = (*store)->Purge(Now()); !purged) log::Printf("coordinator: purge: %v", purged.error());
    }
  });

  log::Printf("coordinator ready on http://%s (address service on udp port %d)", listener->localAddr,
              static_cast<int>((*stun)->Port()));
  http::Server server(router);
  if (auto served = server.Serve(listener->fd); !served) log::Fatalf("coordinator: %v", served.error());
  return 0;
}

}  // namespace
}  // namespace tw::coordinator

int main(int argc, char** argv) {
  using namespace tw::coordinator;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Exactly three arguments are needed for adding a user; anything else with arguments is a wrong
  // invocation.
  bool userAdd = args.size() == 3 && args[0] == "user" && args[1] == "add";
  if (!args.empty() && !userAdd) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  tw::config::LoadDotenv(".env");
  auto settings = LoadSettings(ProcessEnv);
  if (!settings) {
    std::fprintf(stderr, "coordinator: %s\n", settings.error().message().c_str());
    return 1;
  }
  if (userAdd) return addUser(*settings, args[2]);
  return serve(*settings);
}
