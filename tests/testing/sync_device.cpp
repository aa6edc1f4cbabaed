/*
 * Builds one simulated sync device: a migrated database in its own temporary folder, an owner
 * user, and a ResourceStack whose resource service works in the "local" space. Create and Edit
 * write Markdown resources through that service as the owner. ApplyFrom, PullFrom and
 * FetchStubsFrom carry catalogues and full copies from a peer device's store into this one. The
 * constructor can stop early with db_ or parts_ null, and the other methods dereference both.
 */
#include "testing/sync_device.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/rawjson.hpp"
#include "testing/database.hpp"
#include "testing/resource_stack.hpp"

namespace tw::testing {

std::filesystem::path SyncDevice::folder() {
  std::error_code ec;
  // /dev/shm is used only when it is a writable directory; the error_code keeps is_directory from
  // throwing when it is absent.
  if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

SyncDevice::SyncDevice(std::string slot) : slot_(std::move(slot)) {
  db_ = MigratedDatabase(dir_);
  // Without a database the constructor stops here, leaving owner_ empty and parts_ null.
  if (!db_) return;
  auto user = db_->QueryRow(
      "INSERT INTO users (username, password_hash, display_name) VALUES (?1, 'x', ?1) RETURNING id", "owner-" + slot_);
  if (!user) {
    ADD_FAILURE() << "insert user: " << user.error().message();
    return;
  }
  owner_ = user->String(0);
  // The stack is built last, after the owner exists, because every write later goes through
  // service() as owner_.
  parts_ = std::make_unique<ResourceStack>(*db_, slot_);
}

SyncDevice::~SyncDevice() = default;

resources::Service& SyncDevice::service() { return parts_->service; }

namespace {
// EncodeString escapes the body, so text with quotes or newlines still yields valid {"content":
// ...} type data.
std::string markdown(const std::string& body) { return "{\"content\":" + rawjson::EncodeString(body) + "}"; }
}  // namespace

Result<resources::Resource> SyncDevice::Create(const std::string& title, const std::string& body,
                                               std::vector<std::string> tags, const std::string& id) {
  // An empty id is passed through unchanged; per the header, the service then generates one.
  return service().Create(owner_, resources::CreateInput{.ID = id,
                                                         .Title = title,
                                                         .TemplateID = kMarkdownTemplate,
                                                         .Description = "",
                                                         .Visibility = "private",
                                                         .TypeData = markdown(body),
                                                         .Tags = std::move(tags),
                                                         .IconResourceID = std::nullopt,
                                                         .SpaceID = "local"});
}

Result<resources::Resource> SyncDevice::Edit(const std::string& id, const std::string& title, const std::string& body,
                                             std::vector<std::string> tags) {
  return service().Update(id, caller(),
                          resources::UpdateInput{.Title = title,
                                                 .Description = "",
                                                 .Visibility = "private",
                                                 .TypeData = markdown(body),
                                                 .Tags = std::move(tags),
                                                 .IconResourceID = std::nullopt});
}

Result<resources::ApplyResult> SyncDevice::ApplyFrom(SyncDevice& from) {
  TW_ASSIGN_OR_RETURN(auto entries, from.store().Catalog());
  resources::ApplyResult result;
  // The peer's slot names the sender to ApplyCatalog; the counts collected in result are returned
  // only when applying succeeds.
  TW_TRY(store().ApplyCatalog(owner_, from.slot(), entries, result));
  return result;
}

Result<> SyncDevice::PullFrom(SyncDevice& from, const std::string& id) {
  TW_ASSIGN_OR_RETURN(resources::Resource copy, from.store().GetFull(id));
  // A peer stub has no content to copy, so this fails with ErrStubOnly wrapped with the id;
  // FetchStubsFrom treats that error as a skip.
  if (copy.IsStub) return Unexpected(Errorf("%w: %s", Error(resources::ErrStubOnly), id));
  // The copy is re-owned by this device's user, whose id differs from the peer's owner id.
  copy.OwnerID = owner_;
  // The stub record is written first and then filled in with the full content; absent tags are
  // stored as an empty list.
  TW_TRY(store().PutStub(copy));
  return store().PutFull(copy, copy.Tags.value_or(std::vector<std::string>{}));
}

Result<int> SyncDevice::FetchStubsFrom(SyncDevice& from) {
  TW_ASSIGN_OR_RETURN(auto entries, from.store().Catalog());
  return FetchStubsFrom(from, entries);
}

Result<int> SyncDevice::FetchStubsFrom(SyncDevice& from, const std::vector<resources::CatalogEntry>& entries) {
  std::vector<std::string> ids;
  // Deleted entries are left out of the presence query and skipped again in the loop below.
  for (const auto& e : entries) {
    if (!e.Deleted) ids.push_back(e.ResourceID);
  }
  TW_ASSIGN_OR_RETURN(auto presence, store().Presence(ids));
  int fetched = 0;
  for (const auto& e : entries) {
    if (e.Deleted) continue;
    auto it = presence.find(e.ResourceID);
    // Only ids held here as stubs qualify; ids absent here or already held in full are skipped.
    if (it == presence.end() || it->second != resources::kPresenceStub) continue;
    TW_ASSIGN_OR_RETURN(auto local, store().GetFull(e.ResourceID));
    // Only a stub whose version vector equals the peer's entry is fetched; an older, newer or
    // concurrent stub is left alone.
    if (local.VersionVector.Compare(e.VersionVector) != syncstate::Ordering::Equal) continue;
    auto pulled = PullFrom(from, e.ResourceID);
    if (!pulled) {
      if (Is(pulled.error(), resources::ErrStubOnly)) continue;  // the peer holds no content either
      return Unexpected(pulled.error());
    }
    // Skipped entries are not counted, e.g. three entries, one deleted and one only a stub on the
    // peer, give at most 1.
    ++fetched;
  }
  return fetched;
}

int64_t SyncDevice::Count(const std::string& sql) {
  auto row = db_->QueryRow(sql);
  EXPECT_TRUE(row) << sql << ": " << row.error().message();
  // After the EXPECT_TRUE has recorded a failed query, -1 is returned; otherwise the first column
  // as an integer.
  return row ? row->Int(0) : -1;
}

}  // namespace tw::testing
