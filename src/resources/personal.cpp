// Favourites and recently opened resources of each user.
#include <algorithm>
#include <unordered_map>

#include "base/log.hpp"
#include "resources/service.hpp"

namespace tw::resources {

bool Service::IsFavorite(const std::string& id, const std::string& userID) {
  auto on = repo_.IsFavorite(id, userID);
  if (!on) {
    log::Printf("resources: favorite mark of %s: %v", id, on.error());
    return false;
  }
  return *on;
}

Result<> Service::SetFavorite(const std::string& id, const auth::Caller& caller, bool on) {
  TW_TRY(Get(id, caller));
  return repo_.SetFavorite(id, caller.userID, on);
}

Result<std::vector<Resource>> Service::Favorites(const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(auto ids, repo_.FavoriteIDs(caller.userID, 200));
  return personalList(ids, caller);
}

Result<std::vector<Resource>> Service::Recent(const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(auto ids, repo_.RecentIDs(caller.userID, 30));
  return personalList(ids, caller);
}

// The listed resources in the order of `ids`; trashed and unreadable ones left out.
Result<std::vector<Resource>> Service::personalList(const std::vector<std::string>& ids, const auth::Caller& caller) {
  ListFilter f;
  f.IDs = ids;
  // A few hundred known ids at most, read inline: nothing worth stopping.
  TW_ASSIGN_OR_RETURN(auto list, List(Context::Background(), f, caller));
  std::unordered_map<std::string, size_t> position;
  for (size_t i = 0; i < ids.size(); ++i) position.emplace(ids[i], i);
  std::stable_sort(list.begin(), list.end(),
                   [&](const Resource& a, const Resource& b) { return position[a.ID] < position[b.ID]; });
  return list;
}

}  // namespace tw::resources
