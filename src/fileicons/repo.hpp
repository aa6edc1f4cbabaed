// Statements over file_format_icons.
#pragma once

#include <string>
#include <vector>

#include "db/db.hpp"
#include "fileicons/model.hpp"

namespace tw::fileicons {

class Repo {
 public:
  explicit Repo(db::Database& db) : db_(db) {}

  // Every row by extension.
  Result<std::vector<FileFormatIcon>> List();
  // A new row with extension, format name, description and icon resource; the database
  // mints id and times. A taken extension is a unique violation, an unknown resource a
  // foreign-key violation.
  Result<FileFormatIcon> Insert(const FileFormatIcon& icon);
  // Rewrites the four columns of icon.ID and stamps updated_at; answers the stored row.
  // ErrNotFound when there is no such row.
  Result<FileFormatIcon> Update(const FileFormatIcon& icon);
  // ErrNotFound when there is no such row.
  Result<> Delete(const std::string& id);

 private:
  db::Database& db_;
};

}  // namespace tw::fileicons
