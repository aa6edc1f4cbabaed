/*
 * Builds every service of a node over its open stores, then links the two pairs that could not be
 * joined during construction. Members are initialized in the header's declaration order, not in
 * the order of the initializer list, so a member may only be handed members declared above it. The
 * lambdas that capture `this` reach `spaceManager` or `resolveSpace` only when they are called, so
 * they are valid only while this object lives. The two helpers end the process with a fatal log
 * line when the embedded web app or the module registry cannot be opened, so the constructor never
 * returns a partly built object.
 */
#include "node/services.hpp"

#include "base/log.hpp"
#include "node/backup_command.hpp"

namespace tw::node {
namespace {

// Loads the single-page app from the files compiled into the binary; log::Fatalf ends the process,
// so the dereference below only runs on success.
web::SPAHandler embeddedWebApp() {
  auto spa = web::SPAHandler::New(web::WebAppFiles());
  if (!spa) log::Fatalf("web: embedded dist not found: %v", spa.error());
  return std::move(*spa);
}

// The registry is read from the database once, with a background context, so no request can cancel
// the read; any error is fatal.
std::unique_ptr<modules::Registry> openModuleRegistry(db::Database& db) {
  auto registry = modules::Registry::New(Context::Background(), db);
  if (!registry) log::Fatalf("modules: %v", registry.error());
  return std::move(*registry);
}

}  // namespace

// `throttle`, `mcp` and `events` have no initializer here and are default-constructed in their
// declared place. `throttle` is declared before `userHandlers`, so it already exists when it is
// passed in. Both backup lambdas capture `cfg` and the database by reference and build a fresh
// BackupSource on each call, which is why both must outlive this object.
Services::Services(const config::Config& cfg, Stores& stores)
    : tokens(cfg.JWTSecret),
      accountKeyHandlers(stores.keyring, cfg.Role != "server"),
      userRepo(*stores.database),
      resourceRepo(*stores.database),
      tagRepo(*stores.database),
      templateRepo(*stores.database),
      navItemRepo(*stores.database),
      fileIconRepo(*stores.database),
      attachmentRepo(*stores.database),
      tagService(tagRepo),
      templateService(templateRepo),
      navItemService(navItemRepo),
      fileIconService(fileIconRepo),
      vaultRepo(*stores.database),
      vaultService(vaultRepo),
      vaultKeyStore(cfg.DataDir + "/vault_keys"),
      vaultKeyHandlers(vaultKeyStore),
      spaceRepo(*stores.database),
      spaceService(spaceRepo),
      spaceManager(spaceService, spaceRepo, cfg.DataDir, stores.keyring, stores.identity),
      moduleRegistry(openModuleRegistry(*stores.database)),
      moduleStore(*stores.database, *moduleRegistry),
      modulePackages(*stores.database, *moduleRegistry, templateService, moduleStore),
      apiKeys(*stores.database, *moduleRegistry),
      tagLinker(tagService),
      templateSource(templateService),
      attachmentHashes(attachmentRepo),
      resourceService(
          resourceRepo, [this](const std::string& space) { return spaceManager.Encryptor(space); }, tagLinker,
          templateSource, attachmentHashes,
          [this](const std::string& space) { return spaceManager.DeviceSlot(space); }),
      attachmentAccess(resourceService),
      attachmentService(attachmentRepo, *stores.files, attachmentAccess, attachmentAccess),
      fileReleaser(attachmentService),
      vaultUsage(resourceService),
      userService(userRepo),
      userHandlers(userService, tokens, cfg.SecureCookies, throttle),
      tagHandlers(tagService),
      storageSettings(cfg, stores.localFiles, cfg.DataDir),
      templateHandlers(templateService),
      navItemHandlers(navItemService),
      fileIconHandlers(fileIconService),
      resourceHandlers(resourceService,
                       [this](const http::Request&, const std::string& id) { return resolveSpace(id); }),
      attachmentHandlers(attachmentService),
      vaultHandlers(vaultService),
      vaultKeySync(vaultKeyStore),
      moduleHandlers(*moduleRegistry, moduleStore, modulePackages),
      apiKeyHandlers(apiKeys),
      publicAPI(resourceService, templateService, attachmentHandlers, attachmentRepo, moduleStore, *moduleRegistry,
                [this](const std::string& id) { return resolveSpace(id); }),
      backupHandlers([&cfg, &database = *stores.database] { return BackupSource(cfg, database); }),
      backupAuto(cfg.DataDir, [&cfg, &database = *stores.database] { return BackupSource(cfg, database); }),
      backupAutoHandlers(backupAuto),
      spa(embeddedWebApp()) {
  // The one cycle between services; see resources::Service::SetFileReleaser.
  resourceService.SetFileReleaser(&fileReleaser);
  // `vaultUsage` is built over `resourceService`, which is declared long after `vaultService`, so
  // it can only be attached once both exist.
  vaultService.WithUsage(&vaultUsage);
}

// Used by the resource handlers and the public API as their space lookup.
Result<std::string> Services::resolveSpace(const std::string& id) {
  auto space = spaceService.Resolve(id);
  // Turns the spaces package's "no such space" into the resources package's own error, so callers
  // in resources can match it; any other error passes through unchanged.
  if (!space && Is(space.error(), spaces::ErrNoSuchSpace)) return Unexpected(resources::ErrNoSuchSpace);
  if (!space) return Unexpected(space.error());
  // Only the resolved ID is returned, so an empty input comes back as the ID of the space it
  // resolved to.
  return space->ID;
}

}  // namespace tw::node
