// The community test vectors of the age format (the npm package cctv-age, installed in
// tools/agevectors by scripts/setup.sh), each decrypted with the identities it names.
//
// A vector states the outcome it expects; ours must be of the same class, so that a
// parsing fault is not hidden behind a later check. Vectors whose only identities are of
// a type this implementation does not read (the post-quantum hybrid keys) are passed
// over, and ASCII armour is refused as a whole, with its own error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "backup/age.hpp"
#include "backup/age_scrypt.hpp"
#include "backup/age_stream.hpp"
#include "backup/age_x25519.hpp"
#include "backup/test_age.hpp"
#include "crypto/hash.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace tw::backup {
namespace {

struct Vector {
  std::string name;
  std::string expect;
  std::string payload;  // hex SHA-256 of every plaintext byte handed out
  std::vector<std::string> identities;
  std::vector<std::string> passphrases;
  bool armored = false;
  std::string file;
};

Vector parseVector(const std::string& name, const std::string& data) {
  Vector v;
  v.name = name;
  size_t end = data.find("\n\n");
  if (end == std::string::npos) throw std::runtime_error(name + ": no blank line after the header");
  std::istringstream header(data.substr(0, end));
  for (std::string line; std::getline(header, line);) {
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "expect") v.expect = value;
    if (key == "payload") v.payload = value;
    if (key == "identity") v.identities.push_back(value);
    if (key == "passphrase") v.passphrases.push_back(value);
    if (key == "armored") v.armored = value == "yes";
  }
  v.file = data.substr(end + 2);
  return v;
}

std::vector<Vector> loadVectors(const std::filesystem::path& dir) {
  std::string node = testing::FindInPath("node");
  if (node.empty()) throw std::runtime_error("node is not installed (scripts/setup.sh installs it)");
  std::string tool = std::string(TW_SOURCE_DIR) + "/tools/agevectors";
  if (!std::filesystem::exists(tool + "/node_modules/cctv-age")) {
    throw std::runtime_error("cctv-age is not installed in " + tool + ": run scripts/setup.sh");
  }
  testing::Process dump(node, {tool + "/dump.mjs", dir.string()}, {}, tool);
  if (dump.Wait(std::chrono::seconds(60)) != 0) throw std::runtime_error("dump.mjs failed: " + dump.Stderr());
  std::vector<Vector> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.push_back(parseVector(entry.path().filename().string(), data));
  }
  std::sort(out.begin(), out.end(), [](const Vector& a, const Vector& b) { return a.name < b.name; });
  return out;
}

// What decrypting a vector gave: the class of its outcome and the plaintext handed out.
struct Outcome {
  std::string kind;
  std::string detail;
  std::string plain;
};

std::string classify(const Error& e) {
  if (Is(e, ErrArmored)) return "armored";
  if (Is(e, ErrNoIdentityMatch)) return "no match";
  if (Is(e, ErrHeaderMac)) return "HMAC failure";
  if (Is(e, ErrPayload) || Is(e, ErrTruncated) || Is(e, ErrTrailingData)) return "payload failure";
  // A work factor above the reader's limit is refused while reading the header, which is
  // how the vectors class it.
  if (Is(e, ErrMalformedHeader) || Is(e, ErrUnsupportedVersion) || Is(e, ErrWorkFactor) || Is(e, ErrInvalidKey)) {
    return "header failure";
  }
  return "other";
}

Outcome run(const Vector& v, const std::vector<const Identity*>& ids) {
  storage::ChoppySource src(v.file);
  Result<std::unique_ptr<AgeReader>> r = Decrypt(src, ids);
  // The payload nonce is read with the header; the vectors count a missing one there.
  if (!r && Is(r.error(), ErrTruncated)) return {"header failure", r.error().message(), ""};
  if (!r) return {classify(r.error()), r.error().message(), ""};
  std::string plain;
  Result<> read = ReadAll(**r, plain);
  if (!read) return {classify(read.error()), read.error().message(), plain};
  return {"success", "", plain};
}

// Whether our outcome is the one the vector expects.
bool matches(const Vector& v, const Outcome& got) {
  if (v.armored) {
    // Armour is refused whole; a file that is not armour at all fails as a header.
    return got.kind == "armored" || (v.expect != "success" && got.kind == "header failure");
  }
  return got.kind == v.expect;
}

TEST(AgeVectors, EveryVectorHasItsExpectedOutcome) {
  testing::TempDir dir;
  std::vector<Vector> vectors = loadVectors(dir.path());
  ASSERT_GE(vectors.size(), 100u);

  std::vector<std::string> passedOver;
  int checked = 0;
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    std::vector<std::unique_ptr<Identity>> owned;
    for (const std::string& text : v.identities) {
      if (text.starts_with("AGE-SECRET-KEY-PQ-")) continue;
      owned.push_back(std::make_unique<X25519Identity>(X25519Identity::Parse(text).value()));
    }
    for (const std::string& p : v.passphrases) owned.push_back(std::make_unique<ScryptIdentity>(p));
    if (owned.empty() && !v.identities.empty()) {
      passedOver.push_back(v.name);
      continue;
    }
    std::vector<const Identity*> ids;
    for (const auto& id : owned) ids.push_back(id.get());

    Outcome got = run(v, ids);
    ++checked;
    EXPECT_TRUE(matches(v, got)) << v.name << ": expected " << v.expect << ", got " << got.kind << " (" << got.detail
                                 << ")";
    if (!v.armored && (v.expect == "success" || v.expect == "payload failure")) {
      EXPECT_EQ(crypto::Sha256Hex(got.plain), v.payload) << v.name << ": plaintext handed out";
    }
  }
  std::cout << checked << " vectors checked; passed over (only hybrid identities):";
  for (const std::string& n : passedOver) std::cout << ' ' << n;
  std::cout << '\n';
}

}  // namespace
}  // namespace tw::backup
