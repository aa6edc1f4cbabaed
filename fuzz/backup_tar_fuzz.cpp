// The restore path behind the age layer: the input is the tar payload of a backup, sealed
// under a fixed key and unpacked into a fresh staging folder. Whatever the entries' names,
// types and sizes, nothing may land outside the staging folder and nothing may crash.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup/age.hpp"
#include "backup/age_x25519.hpp"
#include "backup/restore.hpp"

namespace {

namespace fs = std::filesystem;

const tw::backup::X25519Identity& key() {
  static const auto* id = new tw::backup::X25519Identity(tw::backup::X25519Identity::Generate().value());
  return *id;
}

// A private folder for the run, holding the staging folder and a sentinel beside it.
const fs::path& root() {
  static const fs::path* r = [] {
    std::string pattern = (fs::temp_directory_path() / "backup-tar-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return new fs::path(pattern);
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string sealed;
  auto w = tw::backup::Encrypt(
      [&](std::string_view b) -> tw::Result<> {
        sealed += b;
        return tw::Ok();
      },
      {&key().Public()});
  if (!w || !(*w)->Write(std::string_view(reinterpret_cast<const char*>(data), size)) || !(*w)->Close()) std::abort();

  fs::path staging = root() / "staging";
  fs::remove_all(staging);
  fs::create_directories(staging);
  tw::StringReader in(std::move(sealed));
  (void)tw::backup::ExtractWith(in, staging.string(), {&key()});  // failing is fine; escaping is not
  for (const auto& e : fs::directory_iterator(root())) {
    if (e.path().filename() != "staging") std::abort();
  }
  return 0;
}
