/*
 * Tests the keyring's file format, its creation and loading rules, the age order of keys, each
 * outcome of Adopt and its rollback, convergence among several keyrings, and the Binding that
 * keeps an Encryptor in step. Most tests work in a fresh temporary directory and reopen the file
 * to check that the disk matches memory.
 */
#include "accountkey/keyring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "accountkey/binding.hpp"
#include "base/encoding.hpp"
#include "crypto/encryptor.hpp"
#include "crypto/hash.hpp"
#include "testing/temp_dir.hpp"

namespace tw::accountkey {
namespace {

using testing::FileMode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using namespace std::chrono_literals;

// A fixed reference instant; test keys are placed older or newer relative to it.
const Time kT0 = Time(std::chrono::sys_days(std::chrono::year{2025} / 1 / 31)) + 8h + 15min;

// All 32 bytes are `fill`, so two keys' material differs exactly when their fill does.
Key key(std::string id, char fill, Time at) { return Key{std::move(id), std::string(32, fill), at}; }

// Reports an open error as a test failure and returns null, so callers still ASSERT on the result.
std::shared_ptr<Keyring> mustOpen(const std::string& path, std::string_view first = "") {
  auto ring = Keyring::Open(path, first);
  EXPECT_TRUE(ring) << ring.error().message();
  return ring ? *ring : nullptr;
}

std::vector<std::string> ids(const std::vector<Key>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.ID);
  return out;
}

TEST(Keyring, FirstOpenCreatesTheFileFromTheConfiguredKey) {
  TempDir dir;
  // The nested directory does not exist yet; Open must create it.
  std::string path = (dir / "nested" / "account_key").string();
  std::string material(32, 'M');
  auto ring = mustOpen(path, material);
  ASSERT_TRUE(ring);
  Key k = ring->Current();
  // The id is the first 16 hex characters of the material's SHA-256, as KeyFrom derives it.
  EXPECT_EQ(k.ID, crypto::Sha256Hex(material).substr(0, 16));
  EXPECT_EQ(k.Material, material);
  EXPECT_LT(Now() - k.CreatedAt, 1min);
  EXPECT_EQ(ring->ExportCurrent(), Base64Encode(material));

  // Modes 0600 and 0700 leave the key readable only by its owner.
  EXPECT_EQ(FileMode(path), 0600u);
  EXPECT_EQ(FileMode(dir / "nested"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // The exact bytes are pinned: two-space indentation and no trailing newline.
  EXPECT_EQ(ReadFile(path),
            "{\n"
            "  \"currentId\": \"" +
                k.ID +
                "\",\n"
                "  \"keys\": [\n"
                "    {\n"
                "      \"id\": \"" +
                k.ID +
                "\",\n"
                "      \"material\": \"" +
                Base64Encode(material) +
                "\",\n"
                "      \"createdAt\": \"" +
                FormatTime(k.CreatedAt) +
                "\"\n"
                "    }\n"
                "  ]\n"
                "}");

  // Reopening reads the file; the configured key no longer matters.
  auto again = mustOpen(path, std::string(32, 'X'));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Current().ID, k.ID);
  EXPECT_EQ(again->Current().Material, material);
  EXPECT_EQ(again->Current().CreatedAt, k.CreatedAt);
}

TEST(Keyring, FirstKeyWithoutConfiguredBytesIsRandom) {
  TempDir dir;
  auto a = mustOpen((dir / "a").string());
  auto b = mustOpen((dir / "b").string());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Current().Material.size(), 32u);
  // Two random 32-byte keys colliding is practically impossible, so inequality shows fresh
  // randomness on each open.
  EXPECT_NE(a->Current().Material, b->Current().Material);

  // The 16-byte key fails in KeyFrom before any directory or file is made.
  auto bad = Keyring::Open((dir / "c").string(), std::string(16, 'k'));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), ErrKeySize));
  EXPECT_EQ(bad.error().message(), "accountkey: key must be 32 bytes, got 16");
  EXPECT_FALSE(std::filesystem::exists(dir / "c"));
}

TEST(Keyring, ConcurrentFirstOpensAgreeOnOneKey) {
  TempDir dir;
  std::string path = (dir / "account_key").string();
  // Six threads race on the create-only write; each one that succeeds must hold the finally stored
  // key, whether it wrote the file or read it back.
  std::vector<std::string> seen(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); i++) {
    threads.emplace_back([&, i] {
      // A thread whose Open fails leaves its entry empty, which the final check then flags.
      if (auto ring = Keyring::Open(path, "")) seen[i] = (*ring)->Current().Material;
    });
  }
  for (auto& t : threads) t.join();
  auto stored = mustOpen(path);
  ASSERT_TRUE(stored);
  for (const auto& s : seen) EXPECT_EQ(s, stored->Current().Material);
}

TEST(Keyring, DamagedFilesAreRefusedAndLeftAlone) {
  TempDir dir;
  std::string path = (dir / "account_key").string();
  std::string good = Base64Encode(std::string(32, 'g'));
  // The JSON is built by hand so that each case damages a single field.
  auto withKeys = [&](const std::string& current, const std::string& keys) {
    return R"({"currentId": ")" + current + R"(", "keys": [)" + keys + "]}";
  };
  auto keyJSON = [](const std::string& id, const std::string& material, const std::string& at) {
    return R"({"id": ")" + id + R"(", "material": ")" + material + R"(", "createdAt": ")" + at + R"("})";
  };
  struct Case {
    const char* name;
    std::string content;
    std::string message;  // after the path
  } cases[] = {
      {"not JSON", "{\"currentId\": ", "read %s: "},
      {"not an object", "[]", "read %s: the keyring must be a JSON object"},
      {"keys missing", R"({"currentId": "a"})", "read %s: \"keys\" must be an array"},
      {"short material", withKeys("a", keyJSON("a", Base64Encode("short"), "2025-01-31T08:15:02Z")),
       "read %s: key \"a\": material must be 32 bytes, got 5"},
      {"bad time", withKeys("a", keyJSON("a", good, "yesterday")), "read %s: key \"a\": createdAt: "},
      {"unknown current", withKeys("b", keyJSON("a", good, "2025-01-31T08:15:02Z")),
       "%s names a current key it does not contain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.content);
    auto ring = Keyring::Open(path, std::string(32, 'k'));
    ASSERT_FALSE(ring);
    // Each expected message is a prefix in which %s stands for the path; for the not-JSON case
    // only the prefix is checked, since the parser's own text follows it.
    EXPECT_TRUE(ring.error().message().starts_with(Sprintf(c.message.c_str(), path))) << ring.error().message();
    // The damaged file must stay byte for byte as written, not be replaced by a new key.
    EXPECT_EQ(ReadFile(path), c.content);
  }
  // A directory in its place is a read error, not a reason to create a key.
  std::filesystem::create_directory(dir / "dir");
  auto ring = Keyring::Open((dir / "dir").string(), "");
  ASSERT_FALSE(ring);
  EXPECT_TRUE(ring.error().message().starts_with("read " + (dir / "dir").string() + ": "));
}

TEST(Keyring, DuplicateIdsTakeTheLastAsCurrent) {
  TempDir dir;
  std::string path = (dir / "account_key").string();
  // Id "a" appears twice with different material; the later entry, filled with '3', must be taken
  // as current.
  WriteFile(path, R"({"currentId": "a", "keys": [
    {"id": "a", "material": ")" +
                      Base64Encode(std::string(32, '1')) + R"(", "createdAt": "2025-01-01T00:00:00Z"},
    {"id": "b", "material": ")" +
                      Base64Encode(std::string(32, '2')) + R"(", "createdAt": "2025-01-02T00:00:00Z"},
    {"id": "a", "material": ")" +
                      Base64Encode(std::string(32, '3')) + R"(", "createdAt": "2025-01-03T00:00:00Z"}]})");
  auto ring = mustOpen(path);
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->Current().Material, std::string(32, '3'));
  // Both "a" entries match the current id, so All lists them first, then "b".
  EXPECT_EQ(ids(ring->All()), (std::vector<std::string>{"a", "a", "b"}));
}

TEST(Key, Older) {
  struct Case {
    Key a, b;
    bool older;
  } cases[] = {
      {key("z", 'a', kT0), key("a", 'b', kT0 + 1ns), true},
      {key("a", 'a', kT0 + 1ns), key("z", 'b', kT0), false},
      {key("a", 'a', kT0), key("b", 'b', kT0), true},
      {key("b", 'a', kT0), key("a", 'b', kT0), false},
      {key("a", 'a', kT0), key("a", 'a', kT0), false},
      {key("\x80", 'a', kT0), key("a", 'b', kT0), false},  // byte order, not signed char
  };
  // The first case shows time beats id: "z" is older than "a" by one nanosecond; identical keys
  // are not older than each other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.ID + " vs " + c.b.ID);
    EXPECT_EQ(c.a.Older(c.b), c.older);
  }
}

class AdoptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "account_key").string();
    ASSERT_TRUE(Keyring::Open(path_, std::string(32, 'c')));
    // Pin the first key's time so that the cases below can be older or newer.
    std::string text = ReadFile(path_);
    std::string created = "\"createdAt\": \"";
    // Finds the first createdAt value, replaces the text between its quotes with kT0, and then
    // reopens so the ring reads the pinned time.
    size_t at = text.find(created) + created.size();
    text.replace(at, text.find('"', at) - at, FormatTime(kT0));
    WriteFile(path_, text);
    ring_ = mustOpen(path_);
    ASSERT_TRUE(ring_);
    first_ = ring_->Current();
  }

  TempDir dir_;
  std::string path_;
  std::shared_ptr<Keyring> ring_;
  Key first_;
};

TEST_F(AdoptTest, OlderKeysBecomeCurrentAndEverythingPersists) {
  struct Step {
    Key key;
    Adopted want;
    std::string currentAfter;
    bool rewritten;
  };
  // The steps run in order on one ring and depend on each other; currentAfter and rewritten
  // describe the ring after each step.
  std::vector<Step> steps = {
      {key("newer", 'n', kT0 + 1h), Adopted::Added, first_.ID, true},
      {key(first_.ID + "0", 's', kT0), Adopted::Added, first_.ID, true},  // same time, larger id
      {key("0", 'e', kT0), Adopted::BecameCurrent, "0", true},            // same time, smaller id
      {key("older", 'o', kT0 - 1h), Adopted::BecameCurrent, "older", true},
      // A known id never takes other material, whatever its time.
      {key("older", 'X', kT0 - 2h), Adopted::Known, "older", false},
      {key(first_.ID, 'Y', kT0 - 3h), Adopted::Known, "older", false},
      // The same key keeps the earliest time it was seen with, and is current once oldest.
      {key("newer", 'n', kT0 + 2h), Adopted::Known, "older", false},
      {key("0", 'e', kT0 - 30min), Adopted::Known, "older", true},
      {key(first_.ID, 'c', kT0 - 2h), Adopted::BecameCurrent, first_.ID, true},
      {key("older", 'o', kT0 - 3h), Adopted::BecameCurrent, "older", true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.key.ID + " at " + FormatTime(s.key.CreatedAt));
    std::string before = ReadFile(path_);
    auto got = ring_->Adopt(s.key);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, s.want);
    EXPECT_EQ(ring_->Current().ID, s.currentAfter);
    // A Known step that moves nothing must not touch the file, while "0" offered at kT0 - 30min is
    // Known yet rewrites it because its time moved.
    EXPECT_EQ(ReadFile(path_) != before, s.rewritten);
  }
  // The current key comes first, then the rest in the order added: first_, newer, first_.ID + "0",
  // "0".
  std::vector<std::string> order = {"older", first_.ID, "newer", first_.ID + "0", "0"};
  EXPECT_EQ(ids(ring_->All()), order);
  EXPECT_EQ(ring_->Current().Material, std::string(32, 'o'));
  // The last step moved "older" from kT0 - 1h to kT0 - 3h, which puts it back ahead of first_ at
  // kT0 - 2h.
  EXPECT_EQ(ring_->Current().CreatedAt, kT0 - 3h);

  // The file holds what memory holds, times included.
  auto reopened = mustOpen(path_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(ids(reopened->All()), order);
  std::vector<Time> times;
  for (const Key& k : reopened->All()) times.push_back(k.CreatedAt);
  // newer keeps kT0 + 1h because kT0 + 2h was later, and "0" moved from kT0 to kT0 - 30min.
  EXPECT_EQ(times, (std::vector<Time>{kT0 - 3h, kT0 - 2h, kT0 + 1h, kT0, kT0 - 30min}));
  // first_ keeps its own 'c' material after the 'Y' offer under its id was refused.
  EXPECT_EQ(reopened->All()[1].Material, std::string(32, 'c'));
  EXPECT_EQ(FileMode(path_), 0600u);
}

// A keyring file whose only key is `k`.
std::shared_ptr<Keyring> ringWith(const std::string& path, const Key& k) {
  // The file is written by hand so that the key's id and time are used as given rather than
  // derived by KeyFrom.
  WriteFile(path, R"({"currentId": ")" + k.ID + R"(", "keys": [{"id": ")" + k.ID + R"(", "material": ")" +
                      Base64Encode(k.Material) + R"(", "createdAt": ")" + FormatTime(k.CreatedAt) + R"("}]})");
  return mustOpen(path);
}

TEST(Keyring, ThreeKeyringsConvergeOnTheOldestKeyInEveryOrder) {
  // One key exported on one machine and configured on another: one id, two creation times;
  // a third machine with a key of its own, created between the two.
  const Key early = key("k", 'k', kT0), late = key("k", 'k', kT0 + 2h), own = key("l", 'l', kT0 + 1h);
  // next_permutation visits every order only when it starts from sorted input, and this list is
  // sorted.
  std::vector<std::pair<int, int>> sessions = {{0, 1}, {0, 2}, {1, 2}};
  do {
    std::string trace;
    for (auto [a, b] : sessions) trace += Sprintf("%d-%d ", a, b);
    SCOPED_TRACE(trace);
    TempDir dir;
    // Ring 0's late copy of k is newer than l, so ring 0 may switch to l first; the early time of
    // k must still reach every ring in every order.
    std::vector<std::shared_ptr<Keyring>> rings = {ringWith((dir / "0").string(), late),
                                                   ringWith((dir / "1").string(), early),
                                                   ringWith((dir / "2").string(), own)};
    ASSERT_TRUE(rings[0] && rings[1] && rings[2]);
    // A session: each side takes the other's current key, as offered when they met.
    for (auto [a, b] : sessions) {
      // Both current keys are taken before either side adopts, so each side gets what the other
      // offered at the start of the session.
      Key fromA = rings[a]->Current(), fromB = rings[b]->Current();
      ASSERT_TRUE(rings[a]->Adopt(fromB));
      ASSERT_TRUE(rings[b]->Adopt(fromA));
    }
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      // Checks both memory and a fresh open of the same file.
      for (const Key& current : {rings[i]->Current(), mustOpen((dir / std::to_string(i)).string())->Current()}) {
        EXPECT_EQ(current.ID, "k");
        EXPECT_EQ(current.Material, early.Material);
        EXPECT_EQ(current.CreatedAt, kT0);
      }
    }
  } while (std::next_permutation(sessions.begin(), sessions.end()));
}

TEST_F(AdoptTest, RefusesMalformedKeys) {
  // An empty id, 31 bytes and 33 bytes are each refused with ErrMalformedKey's text.
  for (const Key& k :
       {key("", 'a', kT0 - 1h), Key{"x", std::string(31, 'a'), kT0 - 1h}, Key{"x", std::string(33, 'a'), kT0 - 1h}}) {
    auto got = ring_->Adopt(k);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "accountkey: refusing a malformed key");
  }
  EXPECT_EQ(ring_->All().size(), 1u);
}

TEST_F(AdoptTest, FailedSaveChangesNothing) {
  std::filesystem::create_directory(path_ + ".tmp");  // the write cannot open its temp file
  std::string before = ReadFile(path_);
  // An older new key would become current; the failed save must undo both the push and the index.
  EXPECT_FALSE(ring_->Adopt(key("older", 'o', kT0 - 1h)));
  // The same key with an earlier time would move first_'s time; the failed save must put kT0 back.
  EXPECT_FALSE(ring_->Adopt(Key{first_.ID, first_.Material, kT0 - 1h}));
  EXPECT_EQ(ring_->Current().ID, first_.ID);
  EXPECT_EQ(ring_->Current().CreatedAt, kT0);
  EXPECT_EQ(ring_->All().size(), 1u);
  EXPECT_EQ(ReadFile(path_), before);
}

TEST(Binding, SealsWithTheCurrentKeyAndOpensWithAll) {
  TempDir dir;
  auto ring = mustOpen((dir / "account_key").string(), std::string(32, 'a'));
  ASSERT_TRUE(ring);
  Key first = ring->Current();
  // The newer key is added before binding, so Bind must make it readable only.
  ASSERT_TRUE(ring->Adopt(key("newer", 'n', first.CreatedAt + 1h)));
  // Values sealed under each key before binding.
  auto sealedFirst = (*crypto::Encryptor::New(first.Material))->Encrypt("first");
  auto sealedNewer = (*crypto::Encryptor::New(std::string(32, 'n')))->Encrypt("newer");
  ASSERT_TRUE(sealedFirst && sealedNewer);

  auto enc = *crypto::Encryptor::New(first.Material);
  auto binding = Bind(ring, enc);
  ASSERT_TRUE(binding) << binding.error().message();
  EXPECT_EQ(enc->Decrypt(*sealedFirst).value_or("?"), "first");
  EXPECT_EQ(enc->Decrypt(*sealedNewer).value_or("?"), "newer");
  EXPECT_EQ(binding->CurrentKey().ID, first.ID);

  // An older key from a peer becomes the sealing key; the previous one stays readable.
  ASSERT_TRUE(binding->AdoptKey("older", std::string(32, 'o'), first.CreatedAt - 1h));
  EXPECT_EQ(binding->CurrentKey().ID, "older");
  auto sealedNow = enc->Encrypt("now");
  ASSERT_TRUE(sealedNow);
  // A separate Encryptor under 'o' opening the new ciphertext shows that enc now seals with the
  // adopted key.
  EXPECT_EQ((*crypto::Encryptor::New(std::string(32, 'o')))->Decrypt(*sealedNow).value_or("?"), "now");
  EXPECT_EQ(enc->Decrypt(*sealedFirst).value_or("?"), "first");

  // A newer key is only made readable.
  ASSERT_TRUE(binding->AdoptKey("later", std::string(32, 'l'), first.CreatedAt + 2h));
  auto sealedLater = (*crypto::Encryptor::New(std::string(32, 'l')))->Encrypt("later");
  EXPECT_EQ(enc->Decrypt(*sealedLater).value_or("?"), "later");
  EXPECT_EQ(binding->CurrentKey().ID, "older");

  // Keyring::Adopt refuses the empty id, and AdoptKey passes the error through.
  EXPECT_FALSE(binding->AdoptKey("", std::string(32, 'x'), first.CreatedAt - 5h));
  // Ring returns the very keyring passed to Bind.
  EXPECT_EQ(&binding->Ring(), ring.get());
}

TEST(Binding, TwoDevicesConvergeOnTheOlderKey) {
  TempDir dir;
  auto ringA = mustOpen((dir / "a").string());
  // The pause makes B's creation time later than A's, so A's key is the older one.
  std::this_thread::sleep_for(1ms);
  auto ringB = mustOpen((dir / "b").string());
  ASSERT_TRUE(ringA && ringB);
  auto a = Bind(ringA, *crypto::Encryptor::New(ringA->Current().Material));
  auto b = Bind(ringB, *crypto::Encryptor::New(ringB->Current().Material));
  ASSERT_TRUE(a && b);
  // Each side adopts the other's current key, as a peer session does.
  Key fromA = a->CurrentKey(), fromB = b->CurrentKey();
  ASSERT_TRUE(a->AdoptKey(fromB.ID, fromB.Material, fromB.CreatedAt));
  ASSERT_TRUE(b->AdoptKey(fromA.ID, fromA.Material, fromA.CreatedAt));
  // On A, B's newer key is only added, while B switches to A's key; reopening B's file shows the
  // switch was saved.
  EXPECT_EQ(a->CurrentKey().ID, fromA.ID);
  EXPECT_EQ(b->CurrentKey().ID, fromA.ID);
  EXPECT_EQ(mustOpen((dir / "b").string())->Current().ID, fromA.ID);
}

}  // namespace
}  // namespace tw::accountkey
