/*
 * Reads and updates rows of the spaces table. Every read goes through one shared SELECT prefix and
 * one scan function, so the column list and the field order must be changed together. Lookups by
 * id turn a missing row into ErrNoSuchSpace.
 */
#include "spaces/repo.hpp"

namespace tw::spaces {
namespace {

// COALESCE turns NULL text columns into empty strings so they scan into std::string; the trailing
// space lets callers append a WHERE or ORDER BY clause directly.
constexpr const char* kSelect =
    "SELECT id, name, kind, COALESCE(server_url, ''), COALESCE(username, ''), COALESCE(device_id, ''), "
    "COALESCE(device_name, ''), COALESCE(password, ''), uses_machine_key, is_default, sort_order, created_at "
    "FROM spaces ";

Result<Space> scan(const db::Row& row) {
  Space s;
  // Fields are filled in the order of kSelect's columns, and the two lists must stay aligned.
  TW_TRY(row.Scan(s.ID, s.Name, s.Kind, s.ServerURL, s.Username, s.DeviceID, s.DeviceName, s.Password, s.UsesMachineKey,
                  s.IsDefault, s.SortOrder, s.CreatedAt));
  return s;
}

}  // namespace

Result<std::vector<Space>> Repo::List() {
  TW_ASSIGN_OR_RETURN(auto rows, db_.Query(std::string(kSelect) + "ORDER BY sort_order, created_at"));
  std::vector<Space> out;
  for (const auto& row : rows) {
    TW_ASSIGN_OR_RETURN(Space s, scan(row));
    out.push_back(std::move(s));
  }
  return out;
}

Result<Space> Repo::Get(const std::string& id) {
  auto row = db_.QueryRow(std::string(kSelect) + "WHERE id = ?1", id);
  if (!row) {
    if (Is(row.error(), db::ErrNoRows)) return Unexpected(ErrNoSuchSpace);
    return Unexpected(row.error());
  }
  return scan(*row);
}

Result<Space> Repo::Default() {
  auto row = db_.QueryRow(std::string(kSelect) + "WHERE is_default ORDER BY sort_order LIMIT 1");
  if (!row) {
    // With no default row the row with id "local" is used; if that one is missing too, Get reports
    // ErrNoSuchSpace.
    if (Is(row.error(), db::ErrNoRows)) return Get("local");
    return Unexpected(row.error());
  }
  return scan(*row);
}

Result<> Repo::SetLink(const std::string& id, const std::string& serverURL, const std::string& deviceID,
                       const std::string& deviceName) {
  TW_ASSIGN_OR_RETURN(auto r,
                      db_.Exec("UPDATE spaces SET server_url = ?2, device_id = ?3, device_name = ?4 WHERE id = ?1", id,
                               serverURL, deviceID, deviceName));
  // No changed row is taken to mean that no row has the id.
  if (r.rowsAffected == 0) return Unexpected(ErrNoSuchSpace);
  return Ok();
}

}  // namespace tw::spaces
