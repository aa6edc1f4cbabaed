// Files embedded in the executable at build time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tw::web {

struct EmbeddedFile {
  std::string_view name;  // relative path, "/"-separated: "index.html", "assets/index-3f2a.js"
  std::string_view data;
};

// The web app's build, as embedded.
const std::vector<EmbeddedFile>& WebAppFiles();

}  // namespace tw::web
