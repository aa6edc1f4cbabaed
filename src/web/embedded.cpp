/*
 * Wraps the linked table tw_webapp_files of name, data and size entries in EmbeddedFile views,
 * built once on the first call; the views point into the linked bytes rather than copying them.
 */
#include "web/embedded.hpp"

namespace {
struct RawEntry {
  const char* name;
  const char* data;
  uint64_t size;
};
}  // namespace

extern "C" const RawEntry tw_webapp_files[];
extern "C" const uint64_t tw_webapp_count;

namespace tw::web {

const std::vector<EmbeddedFile>& WebAppFiles() {
  static const std::vector<EmbeddedFile> files = [] {
    std::vector<EmbeddedFile> out;
    for (uint64_t i = 0; i < tw_webapp_count; ++i) {
      const RawEntry& e = tw_webapp_files[i];
      out.push_back(EmbeddedFile{e.name, std::string_view(e.data, e.size)});
    }
    return out;
  }();
  return files;
}

}  // namespace tw::web
