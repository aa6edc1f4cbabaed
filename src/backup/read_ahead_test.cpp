#include "backup/read_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace tw::backup {
namespace {

// Gives `pieces` one by one, then fails with `failure`, or ends if there is none; or,
// with `endless`, gives "x" forever. Counts its reads.
class ScriptedReader final : public ByteReader {
 public:
  std::vector<std::string> pieces;
  std::optional<std::string> failure;
  bool endless = false;
  std::atomic<int> reads = 0;

  Result<std::string> Read(size_t) override {
    size_t i = static_cast<size_t>(reads++);
    if (endless) return std::string("x");
    if (i < pieces.size()) return pieces[i];
    if (failure) return Unexpected(Error::New(*failure));
    return std::string();
  }
};

std::string readAll(ByteReader& r, size_t max) {
  std::string all;
  for (;;) {
    auto piece = r.Read(max);
    EXPECT_TRUE(piece) << piece.error().message();
    if (!piece || piece->empty()) return all;
    EXPECT_LE(piece->size(), max);
    all += *piece;
  }
}

TEST(ReadAhead, HandsOutEveryByteInOrderWhateverTheReadSize) {
  std::string data;
  for (int i = 0; i < 100000; i++) data += static_cast<char>(i * 7 % 251);
  for (size_t max : {size_t{1}, size_t{999}, size_t{1000}, size_t{4096}, size_t{1} << 20}) {
    StringReader in(data);
    ReadAhead ahead(in, 1000, 3);
    EXPECT_EQ(readAll(ahead, max), data) << "reads of " << max;
    // The end stays the end.
    auto again = ahead.Read(max);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "");
  }
}

TEST(ReadAhead, ReportsTheSourcesErrorAfterTheBytesBeforeIt) {
  ScriptedReader in;
  in.pieces = {"ab", "cd"};
  in.failure = "chunk 2 failed";
  ReadAhead ahead(in, 64, 4);
  for (const char* want : {"ab", "cd"}) {
    auto piece = ahead.Read(64);
    ASSERT_TRUE(piece);
    EXPECT_EQ(*piece, want);
  }
  for (int i = 0; i < 2; i++) {
    auto failed = ahead.Read(64);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "chunk 2 failed");
  }
  EXPECT_EQ(in.reads, 3);  // never read again after its failure
}

TEST(ReadAhead, ReadsNoFurtherAheadThanItsDepthAndStopsWhenDestroyed) {
  ScriptedReader in;
  in.endless = true;
  {
    ReadAhead ahead(in, 1, 2);
    auto piece = ahead.Read(1);
    ASSERT_TRUE(piece);
    EXPECT_EQ(*piece, "x");
  }
  // One piece handed out, two waiting, at most one more read in flight when it stopped.
  EXPECT_LE(in.reads, 4);
}

}  // namespace
}  // namespace tw::backup
