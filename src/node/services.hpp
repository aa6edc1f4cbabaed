// Every repository, service, adapter and handler of a node, built over its open stores in
// one fixed order. Each member is complete once the constructor returns; the members refer
// to those declared before them, so they are destroyed in the reverse order.
// Neither copyable nor movable: the members hold references to one another.
#pragma once

#include "accountkey/handlers.hpp"
#include "apikeys/handlers.hpp"
#include "apikeys/store.hpp"
#include "attachments/handlers.hpp"
#include "attachments/repo.hpp"
#include "attachments/service.hpp"
#include "auth/jwt.hpp"
#include "backup/auto_handlers.hpp"
#include "backup/handlers.hpp"
#include "config/config.hpp"
#include "fileicons/handlers.hpp"
#include "fileicons/repo.hpp"
#include "fileicons/service.hpp"
#include "lanserver/events.hpp"
#include "modules/handlers.hpp"
#include "navitems/handlers.hpp"
#include "navitems/repo.hpp"
#include "navitems/service.hpp"
#include "node/adapters.hpp"
#include "node/stores.hpp"
#include "publicapi/api.hpp"
#include "publicapi/mcp.hpp"
#include "resources/handlers.hpp"
#include "resources/repo.hpp"
#include "resources/service.hpp"
#include "settings/handlers.hpp"
#include "spaces/manager.hpp"
#include "spaces/repo.hpp"
#include "spaces/service.hpp"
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
#include "vaultkeys/handlers.hpp"
#include "vaultkeys/store.hpp"
#include "vaults/handlers.hpp"
#include "vaults/repo.hpp"
#include "vaults/service.hpp"
#include "web/spa.hpp"

namespace tw::node {

struct Services {
  // `cfg` and `stores` must outlive this object.
  Services(const config::Config& cfg, Stores& stores);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  auth::JWTManager tokens;
  accountkey::Handlers accountKeyHandlers;

  users::Repo userRepo;
  resources::Repo resourceRepo;
  tags::Repo tagRepo;
  templates::Repo templateRepo;
  navitems::Repo navItemRepo;
  fileicons::Repo fileIconRepo;
  attachments::Repo attachmentRepo;
  tags::Service tagService;
  templates::Service templateService;
  navitems::Service navItemService;
  fileicons::Service fileIconService;
  vaults::Repo vaultRepo;
  vaults::Service vaultService;
  vaultkeys::Store vaultKeyStore;
  vaultkeys::Handlers vaultKeyHandlers;

  // The keys, device slots and coordination links of spaces.
  spaces::Repo spaceRepo;
  spaces::Service spaceService;
  spaces::Manager spaceManager;

  // The module registry is built at start-up; failing to read it ends the process.
  std::unique_ptr<modules::Registry> moduleRegistry;
  modules::Store moduleStore;
  modules::Packages modulePackages;
  apikeys::Store apiKeys;

  TagLinkerOverTags tagLinker;
  TemplatesOverService templateSource;
  AttachmentHashesOverRepo attachmentHashes;
  resources::Service resourceService;
  AttachmentAccessOverResources attachmentAccess;
  attachments::Service attachmentService;
  FileReleaserOverAttachments fileReleaser;
  VaultUsageOverResources vaultUsage;

  users::Service userService;
  users::LoginThrottle throttle;
  users::Handlers userHandlers;
  tags::Handlers tagHandlers;
  settings::Handlers storageSettings;
  templates::Handlers templateHandlers;
  navitems::Handlers navItemHandlers;
  fileicons::Handlers fileIconHandlers;
  resources::Handlers resourceHandlers;
  attachments::Handlers attachmentHandlers;
  vaults::Handlers vaultHandlers;
  // The peer protocol's view of the bundles.
  vaultkeys::SyncStore vaultKeySync;
  modules::Handlers moduleHandlers;
  apikeys::Handlers apiKeyHandlers;
  publicapi::API publicAPI;
  publicapi::MCP mcp;
  backup::Handlers backupHandlers;
  backup::Auto backupAuto;
  backup::AutoHandlers backupAutoHandlers;
  lanserver::Events events;
  const web::SPAHandler spa;

 private:
  // The id of an existing space ("" gives the default one); resources::ErrNoSuchSpace when none.
  Result<std::string> resolveSpace(const std::string& id);
};

}  // namespace tw::node
