// The migration scripts of src/db/sqlite, compiled into the executable.
#pragma once

#include <span>
#include <string_view>

namespace tw::db::internal {

struct EmbeddedFile {
  std::string_view name;  // e.g. "000001_init.up.sql"
  std::string_view content;
};

std::span<const EmbeddedFile> EmbeddedSQL();

}  // namespace tw::db::internal
