/*
 * Runs the SQL for file_format_icons. Every statement selects or returns the columns of kColumns,
 * which scanIcon reads in order into a FileFormatIcon. Single-row statements go through oneIcon,
 * which turns "no rows" into ErrNotFound; other database errors, such as unique or foreign-key
 * violations, are passed up unchanged for the service to interpret.
 */
#include "fileicons/repo.hpp"

namespace tw::fileicons {
namespace {

// The column order here must match the argument order of row.Scan in scanIcon.
constexpr const char* kColumns = "id, extension, format_name, description, icon_resource_id, created_at, updated_at";

Result<FileFormatIcon> scanIcon(const db::Row& row) {
  FileFormatIcon i;
  TW_TRY(row.Scan(i.ID, i.Extension, i.FormatName, i.Description, i.IconResourceID, i.CreatedAt, i.UpdatedAt));
  return i;
}

// An UPDATE ... RETURNING on an id that does not exist yields no row, which becomes ErrNotFound.
Result<FileFormatIcon> oneIcon(Result<db::Row> row) {
  if (!row) {
    if (Is(row.error(), db::ErrNoRows)) return Unexpected(ErrNotFound);
    return Unexpected(row.error());
  }
  return scanIcon(*row);
}

}  // namespace

Result<std::vector<FileFormatIcon>> Repo::List() {
  TW_ASSIGN_OR_RETURN(auto rows,
                      db_.Query(std::string("SELECT ") + kColumns + " FROM file_format_icons ORDER BY extension"));
  std::vector<FileFormatIcon> out;
  // Any row that fails to scan fails the whole list; no partial result is returned.
  out.reserve(rows.size());
  for (const auto& row : rows) {
    TW_ASSIGN_OR_RETURN(FileFormatIcon i, scanIcon(row));
    out.push_back(std::move(i));
  }
  return out;
}

Result<FileFormatIcon> Repo::Insert(const FileFormatIcon& icon) {
  // RETURNING hands back the id and times minted by the database, so no second read is needed.
  return oneIcon(db_.QueryRow(std::string("INSERT INTO file_format_icons (extension, format_name, description, "
                                          "icon_resource_id) VALUES (?1, ?2, ?3, ?4) RETURNING ") +
                                  kColumns,
                              icon.Extension, icon.FormatName, icon.Description, icon.IconResourceID));
}

Result<FileFormatIcon> Repo::Update(const FileFormatIcon& icon) {
  // ?1 is the id, and ?2 to ?5 are the four editable columns in the order of the arguments below.
  return oneIcon(db_.QueryRow(std::string("UPDATE file_format_icons SET extension = ?2, format_name = ?3, "
                                          "description = ?4, icon_resource_id = ?5, updated_at = now() "
                                          "WHERE id = ?1 RETURNING ") +
                                  kColumns,
                              icon.ID, icon.Extension, icon.FormatName, icon.Description, icon.IconResourceID));
}

Result<> Repo::Delete(const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto r, db_.Exec("DELETE FROM file_format_icons WHERE id = ?1", id));
  // Deleting an id that does not exist affects zero rows and is reported as ErrNotFound, not as
  // success.
  if (r.rowsAffected == 0) return Unexpected(ErrNotFound);
  return Ok();
}

}  // namespace tw::fileicons
