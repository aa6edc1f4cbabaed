/*
 * Tests the bundle store: one message per broken validation rule, exact bytes and private modes on
 * disk, refusal of ids that would name another file, the rule that a peer's bundle never replaces
 * one already here, and whole-file results under concurrent uploads.
 */
#include "vaultkeys/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/file.hpp"
#include "testing/temp_dir.hpp"

namespace tw::vaultkeys {
namespace {

const Context kCtx = Context::Background();

// A well-formed bundle of exactly `size` bytes (at least 120), its ciphertext padded out.
std::string bundleOfSize(size_t size, std::string_view mark = "A") {
  std::string head = R"({"v":1,"kdf":{"alg":"argon2id","salt":"c2FsdA==","m":65536},"aead":{"alg":"xchacha20",)"
                     R"("nonce":"bm9uY2U="},"ct":")";
  std::string tail = "\"}";
  std::string ct(mark);
  // resize pads the ciphertext with 'B' to make the total exactly `size`. A different mark makes
  // two bundles of equal size unequal.
  ct.resize(size - head.size() - tail.size(), 'B');
  return head + ct + tail;
}

mode_t modeOf(const std::string& path) {
  struct stat st{};
  // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. A failed
  // stat is reported with its path.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps only the permission bits.
  return st.st_mode & 0777;
}

TEST(BundleValidate, RefusesEachBrokenRuleWithItsMessage) {
  struct Case {
    std::string bytes, message;
    const Sentinel* kind;
  };
  // Each row breaks exactly one rule, in the order Validate checks them. For example, "[1]" is
  // valid JSON but not an object.
  const Case cases[] = {
      {"", "key bundle is not in the expected form: empty", &ErrBundleMalformed},
      {bundleOfSize(kMaxBundleBytes + 1), "key bundle is too large: 65537 bytes, limit 65536", &ErrBundleTooLarge},
      {"{", "key bundle is not in the expected form: not JSON", &ErrBundleMalformed},
      {R"([1])", "key bundle is not in the expected form: missing one of v/kdf/aead/ct", &ErrBundleMalformed},
      {R"({"v":null,"kdf":{},"aead":{},"ct":"x"})",
       "key bundle is not in the expected form: missing one of v/kdf/aead/ct", &ErrBundleMalformed},
      {R"({"v":1,"kdf":{"alg":"a"},"aead":{"alg":"b","nonce":"n"},"ct":"x"})",
       "key bundle is not in the expected form: kdf is incomplete", &ErrBundleMalformed},
      {R"({"v":1,"kdf":{"alg":"a","salt":"s"},"aead":{"alg":"b","nonce":""},"ct":"x"})",
       "key bundle is not in the expected form: aead is incomplete", &ErrBundleMalformed},
      {R"({"v":1,"kdf":{"alg":"a","salt":"s"},"aead":{"alg":"b","nonce":"n"},"ct":""})",
       "key bundle is not in the expected form: no ciphertext", &ErrBundleMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = Store::Validate(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), *c.kind));
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Exactly kMaxBundleBytes passes, while one byte more fails above.
  EXPECT_TRUE(Store::Validate(bundleOfSize(kMaxBundleBytes)));
}

TEST(BundleStore, KeepsTheExactBytesPerUserInPrivateFiles) {
  testing::TempDir dir;
  Store store((dir / "vault_keys").string());
  EXPECT_TRUE(Is(store.Get("u1").error(), ErrNoBundle));

  std::string first = bundleOfSize(300, "first");
  // Members the node does not check, white space and number forms all stay as sent.
  std::string second =
      " {\"ct\":\"x\", \"v\":1.0,\"aead\":{\"alg\":\"b\",\"nonce\":\"n\"},\"kdf\":{\"alg\":\"a\","
      "\"salt\":\"s\",\"p\":4},\"extra\":[1e2]}\n";
  // The second bundle's reordered members, 1.0, extra member and trailing newline all come back
  // unchanged, which shows the stored bytes are never re-encoded.
  ASSERT_TRUE(store.Put("u1", first));
  EXPECT_EQ(*store.Get("u1"), first);
  ASSERT_TRUE(store.Put("u1", second));
  EXPECT_EQ(*store.Get("u1"), second);
  // The folder and file modes come from write's MakeDirs and WriteFileAtomic arguments.
  EXPECT_EQ(modeOf((dir / "vault_keys").string()), 0700u);
  EXPECT_EQ(modeOf((dir / "vault_keys" / "u1.json").string()), 0600u);

  // A refused bundle leaves the earlier one in place.
  EXPECT_TRUE(Is(store.Put("u1", "{}").error(), ErrBundleMalformed));
  EXPECT_EQ(*store.Get("u1"), second);
  EXPECT_TRUE(Is(store.Get("u2").error(), ErrNoBundle));
}

TEST(BundleStore, RefusesUserIDsThatNameAnotherFile) {
  testing::TempDir dir;
  Store store((dir / "vault_keys").string());
  // The victim file sits beside the store's folder, which is where "../victim.json" would point.
  ASSERT_TRUE(WriteFileAtomic((dir / "victim.json").string(), "keep"));
  for (const std::string& id :
       std::vector<std::string>{"", ".", "..", "../victim", "a/b", "a\\b", std::string("u\0x", 3)}) {
    SCOPED_TRACE(id);
    auto put = store.Put(id, bundleOfSize(200));
    ASSERT_FALSE(put);
    EXPECT_TRUE(Is(put.error(), ErrBundleMalformed));
    EXPECT_EQ(put.error().message(), "key bundle is not in the expected form: bad account id");
    // Get applies the same id check.
    EXPECT_TRUE(Is(store.Get(id).error(), ErrBundleMalformed));
  }
  EXPECT_EQ(*ReadWholeFile((dir / "victim.json").string()), "keep");
}

TEST(BundleSyncStore, APeersBundleNeverReplacesOneHere) {
  testing::TempDir dir;
  Store store((dir / "vault_keys").string());
  SyncStore sync(store);
  EXPECT_EQ(*sync.Bundle(kCtx, "u"), "");
  // Adopting empty bytes succeeds without creating a file.
  ASSERT_TRUE(sync.AdoptBundle(kCtx, "u", ""));
  EXPECT_TRUE(Is(store.Get("u").error(), ErrNoBundle));

  auto refused = sync.AdoptBundle(kCtx, "u", R"({"v":1})");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrBundleMalformed));

  std::string peers = bundleOfSize(200, "peer"), later = bundleOfSize(200, "later");
  ASSERT_TRUE(sync.AdoptBundle(kCtx, "u", peers));
  EXPECT_EQ(*sync.Bundle(kCtx, "u"), peers);
  // Succeeds but writes nothing, because the peer's bundle is already stored.
  ASSERT_TRUE(sync.AdoptBundle(kCtx, "u", later));
  EXPECT_EQ(*sync.Bundle(kCtx, "u"), peers);
  // The user's own upload does replace it.
  ASSERT_TRUE(store.Put("u", later));
  EXPECT_EQ(*sync.Bundle(kCtx, "u"), later);
}

// Uploads of one user's bundle from two sessions at once share one temporary file name:
// each must land whole, never a mix of the two.
TEST(BundleStore, ConcurrentUploadsEachLandWhole) {
  testing::TempDir dir;
  Store store((dir / "vault_keys").string());
  // The two bundles differ in size, so a file mixing them could equal neither.
  const std::string a = bundleOfSize(kMaxBundleBytes, "a"), b = bundleOfSize(kMaxBundleBytes / 2, "b");
  std::atomic<int> failed{0};
  auto upload = [&](const std::string& bytes) {
    for (int i = 0; i < 20; ++i) {
      if (!store.Put("u", bytes)) ++failed;
    }
  };
  std::thread first(upload, a), second(upload, b);
  // Reads race with the writers. A read before the first write returns ErrNoBundle, hence the `if
  // (got)`.
  for (int i = 0; i < 40; ++i) {
    auto got = store.Get("u");
    if (got) EXPECT_TRUE(*got == a || *got == b) << got->size();
  }
  first.join();
  second.join();
  // Counts uploads that failed, so a write that is refused under contention fails the test.
  EXPECT_EQ(failed, 0);
  auto last = store.Get("u");
  ASSERT_TRUE(last);
  EXPECT_TRUE(*last == a || *last == b);
}

}  // namespace
}  // namespace tw::vaultkeys
