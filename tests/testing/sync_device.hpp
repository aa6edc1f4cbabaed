// A simulated device of one account: its own migrated database file in its own folder (in
// memory-backed /dev/shm where there is one, since sync runs commit thousands of times), the
// real resource service over the real tag, template and attachment tables, one user who
// owns what it receives, and its own slot in version vectors. Sync tests exchange
// catalogues and copies between several of these the way a peer session does.
//
// Thread-safety: as the resource service; the tests drive a device from one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "resources/catalog.hpp"
#include "resources/service.hpp"
#include "testing/temp_dir.hpp"

namespace tw::testing {

// The built-in Markdown template, present with this id on every node.
inline constexpr const char* kMarkdownTemplate = "00000000-0000-4000-9000-000000000004";

struct ResourceStack;

class SyncDevice {
 public:
  // `slot` is the device's slot in version vectors and its device id towards peers.
  explicit SyncDevice(std::string slot);
  ~SyncDevice();
  SyncDevice(const SyncDevice&) = delete;
  SyncDevice& operator=(const SyncDevice&) = delete;

  const std::string& slot() const { return slot_; }
  const std::string& owner() const { return owner_; }
  auth::Caller caller() const { return auth::Caller{.userID = owner_}; }
  db::Database& db() { return *db_; }
  resources::Service& service();
  // The device's view of the "local" space.
  resources::SpaceStore store() { return service().InSpace("local"); }

  // A Markdown resource with this title, body and tags, made here; its id is generated
  // unless one is given.
  Result<resources::Resource> Create(const std::string& title, const std::string& body,
                                     std::vector<std::string> tags = {}, const std::string& id = "");
  Result<resources::Resource> Edit(const std::string& id, const std::string& title, const std::string& body,
                                   std::vector<std::string> tags = {});

  // Applies `from`'s catalogue here, as the session with `from` does.
  Result<resources::ApplyResult> ApplyFrom(SyncDevice& from);
  // Fetches each local stub whose vector equals the peer's entry in `peerCatalog` (the
  // mirror's rule), recording the peer's copy as a stub first and then storing it in full;
  // how many were fetched.
  Result<int> FetchStubsFrom(SyncDevice& from, const std::vector<resources::CatalogEntry>& peerCatalog);
  Result<int> FetchStubsFrom(SyncDevice& from);
  // Makes the local copy of `id` equal to the peer's full copy, owned here.
  Result<> PullFrom(SyncDevice& from, const std::string& id);

  // One scalar of the database, for assertions.
  int64_t Count(const std::string& sql);

 private:
  static std::filesystem::path folder();
  TempDir dir_{folder()};
  std::string slot_;
  std::unique_ptr<db::Database> db_;
  std::string owner_;
  std::unique_ptr<ResourceStack> parts_;
};

}  // namespace tw::testing
