#include "node/startup.hpp"

#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/log.hpp"
#include "base/task_group.hpp"
#include "config/config.hpp"
#include "db/migrate.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "node/desktop.hpp"
#include "node/file_store.hpp"
#include "node/routes.hpp"
#include "node/services.hpp"
#include "node/stores.hpp"

namespace tw::node {
namespace {

bool envIs(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == value;
}

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

config::Config loadConfig() {
  auto loaded = config::Load();
  if (!loaded) log::Fatalf("config: %v", loaded.error());
  // A server listens on every interface yet has no way to create its first account.
  if (loaded->Role == "server") {
    log::Fatalf(
        "config: NODE_ROLE \"server\" (a shared server) is not available in this version; "
        "unset NODE_ROLE or set it to \"node\"");
  }
  return std::move(*loaded);
}

// A node bound to a loopback address answers only requests that name a loopback host.
bool loopbackMode(const config::Config& cfg) {
  return cfg.Role == "node" && (cfg.BindAddr == "127.0.0.1" || cfg.BindAddr == "localhost" || cfg.BindAddr == "::1");
}

// A node someone started by hand opens the web app for them; a managed one, or one told
// not to, does not.
bool opensBrowser(const config::Config& cfg) {
  return cfg.Role == "node" && !envSet("NODE_MANAGED") && !envIs("NODE_OPEN_BROWSER", "false");
}

// The log line that says the node serves, and where to reach it.
std::string readyMessage(const config::Config& cfg, const std::string& localAddr) {
  if (cfg.Role == "server" && cfg.BindAddr == "127.0.0.1") {
    return Sprintf(
        "shared server ready on http://%s — loopback only, so something in front of it is what this "
        "network reaches; sign-in goes to the coordination server",
        localAddr);
  }
  if (cfg.Role == "server") {
    return Sprintf(
        "shared server ready on http://%s — reachable from this network, sign-in goes to the "
        "coordination server",
        localAddr);
  }
  return Sprintf("node ready — open http://%s in a browser", localAddr);
}

// Purges what has been in the trash longer than the retention period: at once, then every
// six hours until stopped.
void expireTrash(resources::Service& resources, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    if (auto purged = resources.PurgeExpired(Now()); !purged) {
      log::Printf("trash: %v", purged.error());
    } else if (*purged > 0) {
      log::Printf("trash: %d item(s) older than %d days deleted for good", *purged, resources::kTrashRetentionDays);
    }
    std::unique_lock lock(mu);
    wake.wait_for(lock, stop, std::chrono::hours(6), [] { return false; });
  }
}

void startBackgroundTasks(TaskGroup& tasks, Stores& stores, Services& services) {
  if (desktopMode()) tasks.Go([](std::stop_token) { exitWithParent(); });
  // Damage inside the index that the start-up check cannot see without reading all of it.
  tasks.Go([&dbh = *stores.database](std::stop_token) {
    if (auto checked = db::CheckSearchIndexStructure(dbh); !checked) {
      log::Printf("db: %v; it will be rebuilt at the next start", checked.error());
    }
  });
  if (stores.s3Files) AbortStaleS3Uploads(*stores.s3Files, tasks);
  tasks.Go([&resources = services.resourceService](std::stop_token stop) { expireTrash(resources, stop); });
  // One space that cannot start never stops the node: the manager logs it and goes on.
  if (auto started = services.spaceManager.Start(Context::Background()); !started) {
    log::Printf("spaces: %v", started.error());
  }
  services.backupAuto.Start(tasks);
}

// Listens, records where, and tells whoever waits that the node is up: the desktop app by
// a line on standard output, a person by opening their browser, and the log.
http::Listener announce(const config::Config& cfg, instance::Lock& lock, TaskGroup& tasks) {
  log::Printf("data directory: %s", cfg.DataDir);
  auto listener = listen(cfg.BindAddr + ":" + cfg.Port);
  if (!listener) log::Fatalf("node: %v", listener.error());

  std::string url = nodeURL(cfg.BindAddr, listener->localAddr);
  if (auto announced = lock.Announce(url); !announced) {
    log::Printf("could not record this node's address (a second start will not be able to point here): %v",
                announced.error());
  }
  if (desktopMode()) {
    std::printf("TW_NODE_READY %s\n", url.c_str());
    std::fflush(stdout);
  } else if (opensBrowser(cfg)) {
    openBrowser(url, tasks);
  }
  log::Printf("%s", readyMessage(cfg, listener->localAddr));
  return std::move(*listener);
}

// Raises the soft limit on open descriptors to the hard one (at most 65536); answers the
// limit in force.
size_t raiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  rlim_t want = std::min<rlim_t>(lim.rlim_max, 65536);
  if (lim.rlim_cur < want) {
    rlimit raised = lim;
    raised.rlim_cur = want;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return static_cast<size_t>(lim.rlim_cur);
}

http::ServerOptions serverOptions(const config::Config& cfg) {
  http::ServerOptions options;
  options.trustedProxies = cfg.TrustedProxies;
  // Each connection holds a descriptor; the database, the store and the log need some too.
  size_t descriptors = raiseOpenFileLimit();
  if (descriptors < options.maxConnections + 256) {
    options.maxConnections = descriptors > 512 ? descriptors - 256 : descriptors / 2;
  }
  return options;
}

}  // namespace

int RunNode() {
  const config::Config cfg = loadConfig();
  Stores stores = OpenStores(cfg);
  Services services(cfg, stores);
  // Declared after the stores and services because its tasks use them: it is destroyed
  // first, and its destructor stops and awaits every task.
  TaskGroup tasks;
  startBackgroundTasks(tasks, stores, services);

  http::Router router;
  RegisterRoutes(router, cfg, loopbackMode(cfg), services);
  http::Listener listener = announce(cfg, *stores.lock, tasks);
  http::Server server(router, serverOptions(cfg));
  if (auto served = server.Serve(listener.fd); !served) log::Fatalf("node: %v", served.error());
  return 0;
}

}  // namespace tw::node
