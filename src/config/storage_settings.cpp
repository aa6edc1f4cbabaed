/*
 * Stores the local attachment path as a JSON object with a localPath string in the data directory.
 * The reader reports every problem, from a missing file to a wrong type, as an empty string, so
 * Load falls back to its default.
 */
#include "config/storage_settings.hpp"

#include <nlohmann/json.hpp>

#include "base/file.hpp"
#include "config/config.hpp"

namespace tw::config {
namespace {

// Appended straight to dataDir, hence the leading slash.
constexpr const char* kFileName = "/storage_settings.json";

}  // namespace

std::string ReadPersistedLocalStoragePath(const std::string& dataDir) {
  Result<std::string> text = ReadWholeFile(dataDir + kFileName);
  if (!text) return "";
  // With exceptions off, bad or empty input yields a discarded value, which then fails the object
  // check.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return "";
  auto it = doc.find("localPath");
  if (it == doc.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

Result<> WritePersistedLocalStoragePath(const std::string& dataDir, const std::string& path) {
  nlohmann::json doc = {{"localPath", path}};
  std::string text;
  try {
    text = doc.dump();
  } catch (const nlohmann::json::exception& e) {  // a path that is not valid UTF-8
    return Unexpected(Errorf("encode storage settings: %s", e.what()));
  }
  // Writes with mode 0600, the same mode as the secret files.
  return WriteFileAtomic(dataDir + kFileName, text, 0600);
}

}  // namespace tw::config
