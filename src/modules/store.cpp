/*
 * Reads and writes each user's module choice, stored as a JSON array of ids in user_modules. Ids
 * pass through the registry's Normalize on both reading and saving, so results hold only known ids
 * plus every core module. InstalledSet is Installed turned into a set.
 */
#include "modules/store.hpp"

#include <nlohmann/json.hpp>

namespace tw::modules {

Result<Store::Installation> Store::Installed(const std::string& userID) {
  auto row = db_.QueryRow("SELECT modules FROM user_modules WHERE user_id = ?1", userID);
  // A user with no row gets every registry id, with chosen false.
  if (!row && Is(row.error(), db::ErrNoRows)) return Installation{registry_.AllIDs(), false};
  if (!row) return Unexpected(row.error());
  auto list = nlohmann::json::parse(row->String(0), nullptr, false);
  std::vector<std::string> ids;
  bool ok = list.is_array();
  // When the value is not an array, the loop runs over an empty array and ok stays false. Any
  // non-text element fails the whole list instead of being skipped.
  for (const auto& item : ok ? list : nlohmann::json::array()) {
    if (!item.is_string())
      ok = false;
    else
      ids.push_back(item.get<std::string>());
  }
  if (!ok) return Unexpected(Errorf("modules: stored list for %s: %w", userID, Error::New("not an array of texts")));
  // Normalising on read drops ids the registry no longer has and adds core modules.
  return Installation{registry_.Normalize(ids), true};
}

Result<std::set<std::string>> Store::InstalledSet(const std::string& userID) {
  TW_ASSIGN_OR_RETURN(auto installed, Installed(userID));
  return std::set<std::string>(installed.ids.begin(), installed.ids.end());
}

Result<std::vector<std::string>> Store::Save(const std::string& userID, const std::vector<std::string>& ids) {
  // The list is normalised before writing, so the stored row and the returned list are the same.
  std::vector<std::string> normalized = registry_.Normalize(ids);
  TW_TRY(
      db_.Exec("INSERT INTO user_modules (user_id, modules, updated_at) VALUES (?1, ?2, now()) "
               "ON CONFLICT (user_id) DO UPDATE SET modules = excluded.modules, updated_at = excluded.updated_at",
               userID, nlohmann::json(normalized).dump()));
  return normalized;
}

}  // namespace tw::modules
