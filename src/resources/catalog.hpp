// Catalogues: what a device holds of a space, one entry per resource it has and per
// resource it deleted, each with its version vector and content hash. Applying a peer's
// catalogue decides per entry whether the local copy stays, is trashed, becomes a stub to
// be fetched, has its vector joined, or is in conflict.
//
// Thread-safety: the records are values; SpaceStore is as safe as the Service it wraps.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "resources/model.hpp"
#include "syncstate/content_hash.hpp"
#include "syncstate/version_vector.hpp"

namespace tw::resources {

inline const Sentinel ErrOtherSpace{"resource exists in another space"};
// A stub holds no content, so it can be neither settled nor handed to a peer as a copy.
inline const Sentinel ErrStubOnly{"only a stub of this resource is held here"};

// One row of a catalogue, and its JSON form in peer frames.
struct CatalogEntry {
  std::string ResourceID{};
  bool Deleted = false;  // a tombstone
  std::string Title{};
  std::string TemplateID{};
  std::vector<std::string> Tags{};
  std::optional<std::string> IconResourceID{};
  Time UpdatedAt{};  // for a tombstone, when it was deleted
  syncstate::VersionVector VersionVector{};
  syncstate::ContentHash ContentHash{};  // empty for a tombstone
};

std::string ToJSON(const CatalogEntry& e);
// Reads one entry as a peer sends it. Members not listed are ignored; `deleted`, `title`,
// `templateId`, `tags`, `iconResourceId`, `updatedAt` and `contentHash` may be left out.
Result<CatalogEntry> ParseCatalogEntry(std::string_view json);
// A JSON array of entries, and back.
std::string CatalogJSON(const std::vector<CatalogEntry>& entries);
Result<std::vector<CatalogEntry>> ParseCatalog(std::string_view json);

struct ApplyResult {
  int64_t Applied = 0;                   // entries adopted as stubs
  std::vector<std::string> Conflicts{};  // ids changed here and on the peer independently
  std::vector<std::string> Skipped{};    // ids that cannot be applied here
};

// The local presence of a live resource.
inline constexpr std::string_view kPresenceFull = "full";
inline constexpr std::string_view kPresenceStub = "stub";
using LocalPresence = std::string;

// The scope of one application of a peer's catalogue.
struct SyncScope {
  std::string SpaceID{};     // the space the catalogue belongs to; "" is "local"
  std::string OwnerID{};     // the local user who owns the stubs created
  std::string FromDevice{};  // the peer's device id, recorded where its deletion is applied
};

class Service;

// One space of the catalogue as a peer session sees it: every operation is confined to the
// space, and what is stored through it lands in the space.
class SpaceStore {
 public:
  SpaceStore(Service& service, std::string spaceID);

  const std::string& SpaceID() const { return spaceID_; }
  Result<std::vector<CatalogEntry>> Catalog();
  Result<> ApplyCatalog(const std::string& ownerID, const std::string& fromDevice,
                        const std::vector<CatalogEntry>& entries, ApplyResult& out);
  // ErrNotFound for a resource of another space.
  Result<Resource> GetFull(const std::string& id);
  Result<> PutStub(Resource r);
  Result<> PutFull(Resource r, const std::vector<std::string>& tags);
  Result<std::map<std::string, LocalPresence>> Presence(const std::vector<std::string>& ids);
  // The resource must be live in this space (ErrNotFound otherwise).
  Result<> ArchiveConflictVersion(ConflictVersion v);
  Result<Resource> SettleConflict(const std::string& id, const syncstate::VersionVector& peer);

 private:
  Result<> requireHere(const std::string& id);

  Service& service_;
  const std::string spaceID_;
};

}  // namespace tw::resources
