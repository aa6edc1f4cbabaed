/*
 * Tests both outside forms of ContentHash. The JSON test runs a table of inputs through ParseJSON
 * and checks the bytes on success and the message on failure. The stored-form test round-trips a
 * 32-byte hash through Stored and Scan, checks that null and empty agree, and checks the error for
 * each unsupported column type.
 */
#include "syncstate/content_hash.hpp"

#include <gtest/gtest.h>

namespace tw::syncstate {
namespace {

TEST(ContentHash, JSONForm) {
  // Bytes 0x0a and 0xff must print as "0aff": a leading zero is kept and digits are lowercase.
  ContentHash h(std::string("\x0a\xff", 2));
  EXPECT_EQ(h.Hex(), "0aff");
  EXPECT_EQ(h.JSON(), "\"0aff\"");

  struct Case {
    std::string json;
    bool ok;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"\"0aff\"", true, std::string("\x0a\xff", 2), ""},
      {"\"0AFF\"", true, std::string("\x0a\xff", 2), ""},
      {" null ", true, "", ""},
      {"\"\"", true, "", ""},
      {"\"0g\"", false, "", "contentHash must be hex: encoding/hex: invalid byte: \"g\""},
      {"\"abc\"", false, "", "contentHash must be hex: encoding/hex: odd length hex string"},
      {"12", false, "", ""},
      {"[\"0a\"]", false, "", ""},
  };
  // Failing cases with an empty expected error only check that parsing fails, since that message
  // comes from the JSON string decoder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = ContentHash::ParseJSON(c.json);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->bytes(), c.bytes);
    } else if (!c.error.empty()) {
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(ContentHash, StoredForm) {
  ContentHash empty;
  EXPECT_FALSE(empty.Stored().has_value());
  EXPECT_TRUE(empty.Equal(ContentHash()));
  auto null = ContentHash::Scan(StoredType::Null, "");
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->empty());
  EXPECT_TRUE(null->Equal(empty));

  // 32 bytes is the length of a hash computed here.
  std::string bytes(32, '\x01');
  ContentHash h(bytes);
  ASSERT_TRUE(h.Stored().has_value());
  EXPECT_EQ(*h.Stored(), bytes);
  auto back = ContentHash::Scan(StoredType::Blob, *h.Stored());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Equal(h));
  // A 31-byte prefix differs, so length counts in Equal, not only the shared bytes.
  EXPECT_FALSE(h.Equal(ContentHash(bytes.substr(1))));

  // The value "0aff" is never read for these types; each one fails with its TypeName in the
  // message.
  for (auto [type, name] :
       {std::pair{StoredType::Text, "text"}, {StoredType::Integer, "integer"}, {StoredType::Float, "real"}}) {
    auto got = ContentHash::Scan(type, "0aff");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), std::string("syncstate: unsupported Scan type ") + name + " for ContentHash");
  }
}

}  // namespace
}  // namespace tw::syncstate
