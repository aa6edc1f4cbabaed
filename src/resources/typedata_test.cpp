/*
 * Tests buildTypeData, Sanitize and contentHash through one fixture whose environment hands out a
 * real encryptor and answers live-resource lookups from a fixed table. Every build call goes
 * through the same env_, so reference checks see "live-note" as a note-template resource,
 * "live-link" as a link-template one, and anything else as missing. The secret test decrypts the
 * stored value with that same encryptor to show it was sealed, then passes the stored form back as
 * the previous data to show what a later submission keeps.
 */
#include "resources/typedata.hpp"

#include <gtest/gtest.h>

#include "base/encoding.hpp"
#include "base/rawjson.hpp"

namespace tw::resources {
namespace {

// The label is the key with "L-" in front, so refusal messages can be matched exactly: key "name"
// is reported as "L-name".
templates::Field field(std::string key, std::string type, bool required = false,
                       std::optional<std::string> refTemplate = std::nullopt) {
  templates::Field f;
  f.Key = key;
  f.Label = "L-" + key;
  f.Type = std::move(type);
  f.Required = required;
  f.ReferenceTemplateID = std::move(refTemplate);
  return f;
}

class TypeDataTest : public ::testing::Test {
 protected:
  TypeDataTest() {
    // The dereference assumes a 32-byte key is accepted; the same encryptor later decrypts what
    // was sealed.
    enc_ = *crypto::Encryptor::New(std::string(32, 'k'));
    // Captures this, so the lambda always hands out the fixture's current enc_ and must not
    // outlive the fixture.
    env_.encryptor = [this] { return Result<std::shared_ptr<crypto::Encryptor>>(enc_); };
    // Only two ids count as live; any other id answers ErrNotFound, which buildTypeData reports as
    // a reference to a resource that does not exist.
    env_.liveTemplateOf = [](const std::string& id) -> Result<std::string> {
      if (id == "live-note") return std::string("note-template");
      if (id == "live-link") return std::string("link-template");
      return Unexpected(ErrNotFound);
    };
  }
  // prev defaults to "", meaning no earlier stored type data.
  Result<std::string> build(const templates::Template& t, std::string_view in, std::string_view prev = "") {
    return buildTypeData(t, in, prev, env_);
  }
  std::shared_ptr<crypto::Encryptor> enc_;
  TypeDataEnv env_;
};

TEST_F(TypeDataTest, StoredFormKeepsValuesSortsKeysAndFollowsEachType) {
  templates::Template t;
  t.Fields = {field("url", "url"),      field("count", "number"),     field("attachment", "file"),
              field("pic", "image"),    field("items", "stringlist"), field("ref", "reference", false, "note-template"),
              field("body", "markdown")};
  auto got = build(t, R"({"url":"https://x/?a=1&b=<2>","count":1.50,"attachment":"x","pic":"  p.png ",
                          "items":[" a ","", "b"],"ref":"live-note","body":"\u2028","unknown":1})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, R"({"body":"\u2028","count":1.50,"items":["a","b"],"pic":"p.png","ref":"live-note",)"
                  R"("url":"https://x/?a=1\u0026b=\u003c2\u003e"})");
  // A null list is stored as [], while an image given as the number 5 is dropped.
  EXPECT_EQ(*build(t, R"({"items":null,"pic":5})"), R"({"items":[]})");
  EXPECT_EQ(*build(t, "null"), "{}");
  EXPECT_EQ(*build(t, ""), "{}");
}

// Each case differs from a valid submission in one field, so the message names exactly the rule
// that refused it.
TEST_F(TypeDataTest, RefusesWhatTheRulesRefuse) {
  templates::Template t;
  t.Fields = {field("name", "text", true), field("tags", "stringlist", true),
              field("ref", "reference", false, "note-template"), field("pw", "password")};
  struct Case {
    std::string in, message;
  };
  const Case cases[] = {
      {"[1,2]", "invalid input: field data is not valid JSON"},
      {R"({"name":"   ","tags":["x"]})", R"(invalid input: field "L-name" is required)"},
      {R"({"name":null,"tags":["x"]})", R"(invalid input: field "L-name" is required)"},
      {R"({"name":"n","tags":[" ",""]})", R"(invalid input: field "L-tags" is required)"},
      {R"({"name":"n","tags":["x"],"ref":"gone"})",
       R"(invalid input: field "L-ref" references a resource that does not exist)"},
      {R"({"name":"n","tags":["x"],"ref":"live-link"})",
       R"(invalid input: field "L-ref" must reference a resource of the correct type)"},
      {R"({"name":"n","tags":["x"],"pw":"plain"})",
       R"(invalid input: field "L-pw": must be an encrypted password envelope, not a plain value)"},
      {R"({"name":"n","tags":["x"],"pw":{"v":4,"vaultId":"v","iv":"aa==","ct":"aa=="}})",
       R"(invalid input: field "L-pw": encrypted password envelope version 4 is not supported)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = build(t, c.in);
    ASSERT_FALSE(r);
    // Every refusal, parse errors included, must wrap ErrInvalidInput, not only carry the right
    // text.
    EXPECT_TRUE(Is(r.error(), ErrInvalidInput));
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Zero and false are values, not emptiness.
  EXPECT_TRUE(build(t, R"({"name":0,"tags":["x"]})"));
  EXPECT_TRUE(build(t, R"({"name":false,"tags":["x"]})"));
}

TEST_F(TypeDataTest, SecretsAreSealedKeptAndMasked) {
  templates::Template t;
  t.Fields = {field("token", "secret", true), field("note", "text")};
  auto first = build(t, R"({"token":"hunter2","note":"n"})");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->find("hunter2"), std::string::npos);
  // Members come back in stored key order, "note" then "token", so index 1 is the sealed token.
  auto members = rawjson::ParseObject(*first);
  std::string sealed = *rawjson::DecodeString((*members)[1].raw);
  EXPECT_EQ(*enc_->Decrypt(sealed), "hunter2");

  // Left out, empty or the mask: the stored secret stays. A left-out text is removed.
  for (const char* in : {R"({})", R"({"token":""})", R"({"token":"••••••••"})"}) {
    SCOPED_TRACE(in);
    auto again = build(t, in, *first);
    ASSERT_TRUE(again);
    // The sealed bytes must match exactly, so the previous ciphertext is kept rather than sealed
    // again.
    EXPECT_EQ(*again, R"({"token":)" + (*members)[1].raw + "}");
  }
  EXPECT_FALSE(build(t, R"({"note":"x"})"));  // required and nothing stored before

  Resource r;
  r.TypeData = *first;
  Resource masked = Sanitize(&t, r);
  EXPECT_EQ(masked.TypeData, R"({"note":"n","token":"••••••••"})");
  // Tags were absent on the input and must come back as an empty list.
  EXPECT_TRUE(masked.Tags && masked.Tags->empty());
  r.TypeData = R"({"token":""})";
  EXPECT_EQ(Sanitize(&t, r).TypeData, R"({"token":""})");  // an empty secret is not masked
}

TEST_F(TypeDataTest, ContentHashCoversTitleTypeDataAndSortedDigests) {
  std::string a = contentHash("Title", R"({"a":1})", {"d2", "d1"});
  // Digest order does not matter because they are sorted before hashing; dropping one or changing
  // the title does.
  EXPECT_EQ(a, contentHash("Title", R"({"a":1})", {"d1", "d2"}));
  EXPECT_NE(a, contentHash("Title", R"({"a":1})", {"d1"}));
  EXPECT_NE(a, contentHash("Title2", R"({"a":1})", {"d1", "d2"}));
  // SHA-256 of "T\0{}" computed independently.
  EXPECT_EQ(HexEncode(contentHash("T", "{}", {})), "f2d4584314501b46daf6c492c1c2f820ccbb23f2e19e27eb01e99cdab3901b33");
}

}  // namespace
}  // namespace tw::resources
