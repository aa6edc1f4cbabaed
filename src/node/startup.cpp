#include "node/startup.hpp"

#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/log.hpp"
#include "base/task_group.hpp"
#include "accountkey/handlers.hpp"
#include "attachments/handlers.hpp"
#include "accountkey/keyring.hpp"
#include "auth/jwt.hpp"
#include "crypto/encryptor.hpp"
#include "devices/fingerprint.hpp"
#include "fileicons/handlers.hpp"
#include "fileicons/repo.hpp"
#include "fileicons/service.hpp"
#include "navitems/handlers.hpp"
#include "navitems/repo.hpp"
#include "navitems/service.hpp"
#include "nodelink/identity.hpp"
#include "node/adapters.hpp"
#include "resources/handlers.hpp"
#include "resources/repo.hpp"
#include "resources/service.hpp"
#include "spaces/manager.hpp"
#include "spaces/repo.hpp"
#include "spaces/service.hpp"
#include "config/config.hpp"
#include "db/db.hpp"
#include "db/migrate.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "lanserver/events.hpp"
#include "node/desktop.hpp"
#include "node/file_store.hpp"
#include "node/routes.hpp"
#include "settings/handlers.hpp"
#include "storage/local.hpp"
#include "storage/s3.hpp"
#include "tags/handlers.hpp"
#include "tags/repo.hpp"
#include "tags/service.hpp"
#include "templates/handlers.hpp"
#include "templates/repo.hpp"
#include "templates/service.hpp"
#include "users/handlers.hpp"
#include "users/repo.hpp"
#include "users/service.hpp"
#include "users/throttle.hpp"
#include "web/spa.hpp"

namespace tw::node {

namespace {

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

}  // namespace
namespace {

bool envIs(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == value;
}

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

struct StorageBackends {
  std::unique_ptr<storage::Backend> backend;
  storage::LocalBackend* local = nullptr;  // the same backend when it is the local one
  storage::S3Backend* s3 = nullptr;        // or when it is the S3 one
};

StorageBackends newStorageBackend(const config::Config& cfg) {
  StorageBackends out;
  if (cfg.StorageBackend == "s3") {
    storage::S3Config s3cfg;
    s3cfg.endpoint = cfg.S3Endpoint;
    s3cfg.region = cfg.S3Region;
    s3cfg.bucket = cfg.S3Bucket;
    s3cfg.accessKey = cfg.S3AccessKey;
    s3cfg.secretKey = cfg.S3SecretKey;
    s3cfg.useSSL = cfg.S3UseSSL;
    s3cfg.pathStyle = cfg.S3PathStyle;
    auto s3 = storage::NewS3Backend(Context::Background(), s3cfg);
    if (!s3) log::Fatalf("storage: %v", s3.error());
    out.s3 = s3->get();
    out.backend = std::move(*s3);
    return out;
  }
  auto local = storage::NewLocalBackend(cfg.FileStoragePath);
  if (!local) log::Fatalf("storage: %v", local.error());
  out.local = local->get();
  out.backend = std::move(*local);
  return out;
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

}  // namespace

int RunNode() {
  auto loaded = config::Load();
  if (!loaded) log::Fatalf("config: %v", loaded.error());
  const config::Config cfg = std::move(*loaded);
  // A server listens on every interface yet has no way to create its first account.
  if (cfg.Role == "server") {
    log::Fatalf("config: NODE_ROLE \"server\" (a shared server) is not available in this version; "
                "unset NODE_ROLE or set it to \"node\"");
  }

  instance::Lock* lock = takeDataDir(cfg.DataDir);

  // Owns every background task of the process.
  TaskGroup tasks;
  if (desktopMode()) tasks.Go([](std::stop_token) { exitWithParent(); });

  auto database = db::Connect(cfg.DatabaseURL);
  if (!database) log::Fatalf("database: %v", database.error());
  db::Database& dbh = **database;
  if (auto migrated = db::Migrate(dbh); !migrated) log::Fatalf("migrate: %v", migrated.error());
  // Damage inside the index that the start-up check cannot see without reading all of it.
  tasks.Go([&dbh](std::stop_token) {
    if (auto checked = db::CheckSearchIndexStructure(dbh); !checked) {
      log::Printf("db: %v; it will be rebuilt at the next start", checked.error());
    }
  });

  auto machineKeyring = accountkey::Keyring::Open(cfg.DataDir + "/account_key", cfg.EncryptionKey);
  if (!machineKeyring) log::Fatalf("account key: %v", machineKeyring.error());
  auto fieldEncryptor = crypto::Encryptor::New(cfg.EncryptionKey);
  if (!fieldEncryptor) log::Fatalf("crypto: %v", fieldEncryptor.error());
  accountkey::Handlers accountKeyHandlers(*machineKeyring, cfg.Role != "server");
  auth::JWTManager tokens(cfg.JWTSecret);
  StorageBackends backends = newStorageBackend(cfg);

  auto identity = nodelink::LoadOrCreateIdentity(cfg.DeviceKeyPath);
  if (!identity) log::Fatalf("device identity: %v", identity.error());
  log::Printf("this machine's fingerprint: %s", devices::HumanFingerprint((*identity)->Fingerprint()));

  users::Repo userRepo(dbh);
  resources::Repo resourceRepo(dbh);
  tags::Repo tagRepo(dbh);
  templates::Repo templateRepo(dbh);
  navitems::Repo navItemRepo(dbh);
  fileicons::Repo fileIconRepo(dbh);
  tags::Service tagService(tagRepo);
  templates::Service templateService(templateRepo);
  navitems::Service navItemService(navItemRepo);
  fileicons::Service fileIconService(fileIconRepo);

  // The keys and device slots of spaces. Linked spaces will get runtimes of their own.
  spaces::Repo spaceRepo(dbh);
  spaces::Service spaceService(spaceRepo);
  spaces::Manager spaceManager(spaceService, cfg.DataDir, *machineKeyring, *identity);

  TagLinkerOverTags tagLinker(tagService);
  TemplatesOverService templateSource(templateService);
  attachments::Repo attachmentRepo(dbh);
  AttachmentHashesOverRepo attachmentHashes(attachmentRepo);
  resources::Service resourceService(
      resourceRepo, [&spaceManager](const std::string& space) { return spaceManager.Encryptor(space); }, tagLinker,
      templateSource, attachmentHashes,
      [&spaceManager](const std::string& space) { return spaceManager.DeviceSlot(space); });
  if (backends.local) SweepLocalStore(cfg, *backends.local, attachmentRepo);
  if (backends.s3) AbortStaleS3Uploads(*backends.s3, tasks);
  AttachmentAccessOverResources attachmentAccess(resourceService);
  attachments::Service attachmentService(attachmentRepo, *backends.backend, attachmentAccess, attachmentAccess);
  FileReleaserOverAttachments fileReleaser(attachmentService);
  resourceService.SetFileReleaser(&fileReleaser);
  users::Service userService(userRepo);
  users::LoginThrottle throttle;
  users::Handlers userHandlers(userService, tokens, cfg.SecureCookies, throttle);
  tags::Handlers tagHandlers(tagService);
  settings::Handlers storageSettings(cfg, backends.local, cfg.DataDir);
  templates::Handlers templateHandlers(templateService);
  navitems::Handlers navItemHandlers(navItemService);
  fileicons::Handlers fileIconHandlers(fileIconService);
  resources::Handlers resourceHandlers(resourceService, [&spaceService](const http::Request&, const std::string& id)
                                                            -> Result<std::string> {
    auto space = spaceService.Resolve(id);
    if (!space && Is(space.error(), spaces::ErrNoSuchSpace)) return Unexpected(resources::ErrNoSuchSpace);
    if (!space) return Unexpected(space.error());
    return space->ID;
  });
  attachments::Handlers attachmentHandlers(attachmentService);
  lanserver::Events events;
  tasks.Go([&resourceService](std::stop_token stop) { expireTrash(resourceService, stop); });

  http::Router router;
  bool loopbackMode = cfg.Role == "node" &&
                      (cfg.BindAddr == "127.0.0.1" || cfg.BindAddr == "localhost" || cfg.BindAddr == "::1");
  auto spa = web::SPAHandler::New(web::WebAppFiles());
  if (!spa) log::Fatalf("web: embedded dist not found: %v", spa.error());
  RegisterRoutes(router, Handlers{.cfg = &cfg,
                                  .loopbackMode = loopbackMode,
                                  .tokens = &tokens,
                                  .users = &userService,
                                  .userHandlers = &userHandlers,
                                  .tagHandlers = &tagHandlers,
                                  .storageSettings = &storageSettings,
                                  .templateHandlers = &templateHandlers,
                                  .resourceHandlers = &resourceHandlers,
                                  .accountKeyHandlers = &accountKeyHandlers,
                                  .navItemHandlers = &navItemHandlers,
                                  .fileIconHandlers = &fileIconHandlers,
                                  .attachmentHandlers = &attachmentHandlers,
                                  .events = &events,
                                  .spa = &*spa});

  log::Printf("data directory: %s", cfg.DataDir);
  auto listener = listen(cfg.BindAddr + ":" + cfg.Port);
  if (!listener) log::Fatalf("node: %v", listener.error());

  std::string url = nodeURL(cfg.BindAddr, listener->localAddr);
  if (auto announced = lock->Announce(url); !announced) {
    log::Printf("could not record this node's address (a second start will not be able to point here): %v",
                announced.error());
  }
  if (desktopMode()) {
    std::printf("TW_NODE_READY %s\n", url.c_str());
    std::fflush(stdout);
  } else if (cfg.Role == "node" && !envSet("NODE_MANAGED") && !envIs("NODE_OPEN_BROWSER", "false")) {
    openBrowser(url, tasks);
  }

  if (cfg.Role == "server" && cfg.BindAddr == "127.0.0.1") {
    log::Printf(
        "shared server ready on http://%s — loopback only, so something in front of it is what this network "
        "reaches; sign-in goes to the coordination server",
        listener->localAddr);
  } else if (cfg.Role == "server") {
    log::Printf("shared server ready on http://%s — reachable from this network, sign-in goes to the "
                "coordination server",
                listener->localAddr);
  } else {
    log::Printf("node ready — open http://%s in a browser", listener->localAddr);
  }

  http::ServerOptions serverOptions;
  serverOptions.trustedProxies = cfg.TrustedProxies;
  // Each connection holds a descriptor; the database, the store and the log need some too.
  size_t descriptors = raiseOpenFileLimit();
  if (descriptors < serverOptions.maxConnections + 256) {
    serverOptions.maxConnections = descriptors > 512 ? descriptors - 256 : descriptors / 2;
  }
  http::Server server(router, serverOptions);
  if (auto served = server.Serve(listener->fd); !served) log::Fatalf("node: %v", served.error());
  tasks.Close();  // the tasks use services that are destroyed before the group
  return 0;
}

}  // namespace tw::node
