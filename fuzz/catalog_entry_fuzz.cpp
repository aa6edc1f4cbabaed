// Catalogue entries as a peer sends them: whatever the reader accepts must write back out
// as JSON that reads to the same entry.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "resources/catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto list = tw::resources::ParseCatalog(input);
  if (list) {
    auto again = tw::resources::ParseCatalog(tw::resources::CatalogJSON(*list));
    if (!again || tw::resources::CatalogJSON(*again) != tw::resources::CatalogJSON(*list)) std::abort();
  }
  auto entry = tw::resources::ParseCatalogEntry(input);
  if (!entry) return 0;
  std::string written = tw::resources::ToJSON(*entry);
  auto back = tw::resources::ParseCatalogEntry(written);
  if (!back || tw::resources::ToJSON(*back) != written) std::abort();
  return 0;
}
