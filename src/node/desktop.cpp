/*
 * Claims the data directory at start-up, or deals with another node already holding it, and
 * handles the desktop app that may have launched this node, which is told apart by NODE_DESKTOP
 * being exactly "1". When the lock is held elsewhere, takeDataDir waits up to 15 seconds for the
 * holder's address. It then either reports that address on standard output and exits 0 in desktop
 * mode, or stops with a fatal log. In desktop mode, listen falls back to a port the system picks,
 * and nodeURL builds the announced address from the bind host and the port actually obtained.
 */
#include "node/desktop.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/log.hpp"
#include "base/process.hpp"

namespace tw::node {

bool desktopMode() {
  const char* v = std::getenv("NODE_DESKTOP");
  return v && std::string_view(v) == "1";
}

instance::Lock* takeDataDir(const std::string& dataDir) {
  auto lock = instance::Acquire(dataDir);
  if (lock) return *lock;
  // Any failure other than the directory already being held is fatal at once, with no waiting.
  if (!Is(lock.error(), instance::ErrAlreadyRunning)) log::Fatalf("data directory: %v", lock.error());

  using Clock = std::chrono::steady_clock;
  auto giveUp = Clock::now() + std::chrono::seconds(15);
  std::string url = instance::RunningAt(dataDir);
  // The holder may have taken the lock but not yet recorded its address, so this polls every 200
  // ms until an address appears or the 15 seconds run out.
  while (url.empty() && Clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    url = instance::RunningAt(dataDir);
  }
  if (!url.empty() && desktopMode()) {
    std::printf("TW_NODE_ATTACHED %s\n", url.c_str());
    // _Exit runs no exit handlers and flushes no stdio buffers, so the line must be flushed here
    // or the desktop app would never see it.
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (url.empty()) {
    log::Fatalf(
        "another node is already using %s and has not said where it is listening; stop it first, or set "
        "NODE_DATA_DIR to use a different directory",
        dataDir);
  }
  log::Fatalf(
      "another node is already using %s — it is at %s. Two on one data directory would be two writers on one "
      "database, so this one is not starting",
      dataDir, url);
}

Result<http::Listener> listen(const std::string& address) {
  auto first = http::Listen(address);
  if (first || !desktopMode()) return first;
  log::Printf("cannot listen on %s (%v); the desktop app will be told where this one ends up instead", address,
              first.error());
  std::string host, port;
  if (!http::SplitHostPort(address, host, port)) host.clear();
  // An IPv6 literal needs brackets before a port is added, e.g. "::1" becomes "[::1]:0".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  auto second = http::Listen(host + ":0");
  if (second) return second;
  // If the fallback also fails, the first error is returned, so the caller reports the address
  // that was asked for.
  return first;
}

void exitWithParent() {
  char buf[4096];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) continue;
    // A read interrupted by a signal is retried; end of input (0) or any other error means the
    // parent is gone.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  log::Printf("desktop app went away; stopping");
  std::_Exit(0);
}

void openBrowser(const std::string& url, TaskGroup& tasks) {
  // The URL is one argument of its own; no shell ever sees it.
  auto pid = Spawn({"xdg-open", url});
  if (!pid) return;
  // Waiting on the child reaps it, so it does not linger as a zombie; the task ignores its stop
  // token and ends only when the child exits.
  tasks.Go([pid = *pid](std::stop_token) {
    int status;
    waitpid(pid, &status, 0);
  });
}

std::string nodeURL(const std::string& bindAddr, const std::string& listenerAddr) {
  std::string host = bindAddr;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  // The port is whatever follows the last colon, which also works for bracketed IPv6, e.g.
  // "[::]:51234" gives "51234".
  std::string port = listenerAddr.substr(listenerAddr.rfind(':') + 1);
  return "http://" + host + ":" + port;
}

}  // namespace tw::node
