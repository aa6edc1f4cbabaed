/*
 * Maps each stored type to the lowercase name that Scan errors print; the final return covers
 * values outside the enum.
 */
#include "syncstate/stored.hpp"

namespace tw::syncstate {

std::string_view TypeName(StoredType type) {
  switch (type) {
    case StoredType::Null:
      return "null";
    case StoredType::Integer:
      return "integer";
    case StoredType::Float:
      return "real";
    case StoredType::Text:
      return "text";
    case StoredType::Blob:
      return "blob";
  }
  return "unknown";
}

}  // namespace tw::syncstate
