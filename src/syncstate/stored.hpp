// The storage class of a column value as the database hands it over, for reading the
// sync-state columns back.
#pragma once

#include <string_view>

namespace tw::syncstate {

enum class StoredType { Null, Integer, Float, Text, Blob };

// "integer", "real", "text", "blob", "null": the name errors give for a stored type.
std::string_view TypeName(StoredType type);

}  // namespace tw::syncstate
