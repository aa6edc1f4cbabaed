/*
 * Tests Binder on bodies that bind, bodies that fail in the decoder or the rules, and RawJSON
 * members. Binders declared at namespace scope cover text, list, optional, bool and int members
 * and each rule kind. Failure cases compare the whole message string, and for the register binder
 * also check that the error is an ErrBind. The raw member cases check that the bytes of a member
 * are kept exactly as sent.
 */
#include "http/binder.hpp"

#include <gtest/gtest.h>

namespace tw::http {
namespace {

struct registerRequest {
  std::string Username, Password, DisplayName;
};
struct createRequest {
  std::string Role;
  std::vector<std::string> Tags;
  std::optional<int64_t> Limit;
  bool Enabled = false;
  int Count = 0;
};

// Username has both min and max, Password only min, and DisplayName only required, so one body can
// break a different rule on each field.
const Binder<registerRequest> kRegister(
    "registerRequest", {Field("Username", "username", &registerRequest::Username, "required,min=3,max=64"),
                        Field("Password", "password", &registerRequest::Password, "required,min=8"),
                        Field("DisplayName", "displayName", &registerRequest::DisplayName, "required")});
// Enabled and Count carry no rules, so leaving them out keeps their defaults. Limit is optional
// with min=1, so min is judged only when a value is given.
const Binder<createRequest> kCreate("createRequest",
                                    {Field("Role", "role", &createRequest::Role, "required,oneof=admin user"),
                                     Field("Tags", "tags", &createRequest::Tags, "max=2"),
                                     Field("Limit", "limit", &createRequest::Limit, "min=1"),
                                     Field("Enabled", "enabled", &createRequest::Enabled),
                                     Field("Count", "count", &createRequest::Count)});

TEST(Binder, BindsValidBodies) {
  auto r = kRegister.Bind(R"({"username":"张三丰","password":"12345678","displayName":"Z","extra":1})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Username, "张三丰");  // three characters, nine bytes: min counts characters
  // White space before and after the object, including CR, LF and tab, is accepted. Count is
  // absent, so it stays 0.
  auto c = kCreate.Bind(" \r\n{\"role\":\"user\",\"tags\":[\"a\",\"b\"],\"limit\":5,\"enabled\":true} \t\r\n");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Limit, 5);
  EXPECT_TRUE(c->Enabled);
  // An explicit null for an optional member resets it, and min=1 is not applied to the missing
  // value.
  auto absent = kCreate.Bind(R"({"role":"admin","limit":null})");
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_FALSE(absent->Limit.has_value());
}

TEST(Binder, ReportsEveryFailingFieldAndDecoderErrors) {
  struct Case {
    std::string body, message;
  };
  // The first three cases fail in the decoder before any rule runs. The multi-line messages list
  // the failing fields in the order the binder declares them, one line each.
  const Case cases[] = {
      {"", "EOF"},
      {"{\"username\":", "unexpected EOF"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {R"({"username":"ab","password":"short"})",
       "Key: 'registerRequest.Username' Error:Field validation for 'Username' failed on the 'min' tag\n"
       "Key: 'registerRequest.Password' Error:Field validation for 'Password' failed on the 'min' tag\n"
       "Key: 'registerRequest.DisplayName' Error:Field validation for 'DisplayName' failed on the 'required' tag"},
      {R"({"username":5})",
       "json: cannot unmarshal number into Go struct field registerRequest.username of type string"},
      {"[1]", "json: cannot unmarshal array into Go value of type registerRequest"},
      {"\"x\"", "json: cannot unmarshal string into Go value of type registerRequest"},
      // null decodes into an untouched record, which the rules then judge like {}.
      {" null ",
       "Key: 'registerRequest.Username' Error:Field validation for 'Username' failed on the 'required' tag\n"
       "Key: 'registerRequest.Password' Error:Field validation for 'Password' failed on the 'required' tag\n"
       "Key: 'registerRequest.DisplayName' Error:Field validation for 'DisplayName' failed on the 'required' tag"},
      // Only white space may follow the value.
      {R"({"username":"abc","password":"12345678","displayName":"Z"} x)",
       "invalid character 'x' after top-level value"},
      {R"({"username":"abc","password":"12345678","displayName":"Z"}{})",
       "invalid character '{' after top-level value"},
      {"null null", "invalid character 'n' after top-level value"},
      {"[1] 2", "invalid character '2' after top-level value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = kRegister.Bind(c.body);
    ASSERT_FALSE(r);
    // Decoder failures and rule failures both carry the ErrBind kind.
    EXPECT_TRUE(Is(r.error(), ErrBind));
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Each case breaks one rule or one type. "root" is outside oneof. Three tags exceed max=2. A
  // limit of 0 is below min=1. 1.5 does not fit int64. The string "2" is not coerced to a number.
  // 3000000000 is above the int maximum of 2147483647, so Count refuses it even though int64 would
  // take it.
  const Case more[] = {
      {R"({"role":"root"})", "Key: 'createRequest.Role' Error:Field validation for 'Role' failed on the 'oneof' tag"},
      {R"({"role":"user","tags":["a","b","c"]})",
       "Key: 'createRequest.Tags' Error:Field validation for 'Tags' failed on the 'max' tag"},
      {R"({"role":"user","limit":0})",
       "Key: 'createRequest.Limit' Error:Field validation for 'Limit' failed on the 'min' tag"},
      {R"({"role":"user","limit":1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field createRequest.limit of type int64"},
      {R"({"role":"user","limit":"2"})",
       "json: cannot unmarshal string into Go struct field createRequest.limit of type int64"},
      {R"({"role":"user","count":"2"})",
       "json: cannot unmarshal string into Go struct field createRequest.count of type int"},
      {R"({"role":"user","count":3000000000})",
       "json: cannot unmarshal number 3000000000 into Go struct field createRequest.count of type int"},
  };
  for (const auto& c : more) {
    SCOPED_TRACE(c.body);
    auto r = kCreate.Bind(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

struct patchRequest {
  std::string Title;
  RawJSON Data;
};
// Data has no rules, so an absent or null data member still binds.
const Binder<patchRequest> kPatch("patchRequest", {Field("Title", "title", &patchRequest::Title, "required"),
                                                   Field("Data", "data", &patchRequest::Data)});

TEST(Binder, RawMembersKeepTheirBytesFromTheSameParse) {
  struct Case {
    std::string body, data;
  };
  // Inner spacing, "1.50" and a twenty-digit number beyond the int64 range keep their text. Of
  // repeated keys the last wins. Null is stored as "null" and an absent member as "". An escape
  // stays undecoded even when data comes before title.
  const Case cases[] = {
      {R"({"title":"t","data":{"n": 1.50, "big": 12345678901234567890}})",
       R"({"n": 1.50, "big": 12345678901234567890})"},
      {R"({"title":"t","data":{"n":1},"data":[2.0]})", "[2.0]"},  // the last of repeated members
      {R"({"title":"t","data":null})", "null"},
      {R"({"title":"t"})", ""},
      {"\n {\"data\":\"\\u00e9\",\"title\":\"t\"} \n", R"("\u00e9")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = kPatch.Bind(c.body);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Title, "t");
    EXPECT_EQ(r->Data.bytes, c.data);
  }
  // Trailing text after the object fails the whole bind, even though the raw member was already
  // captured from the same parse.
  auto trailing = kPatch.Bind(R"({"title":"t","data":{"n":1}} x)");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message(), "invalid character 'x' after top-level value");
}

}  // namespace
}  // namespace tw::http
