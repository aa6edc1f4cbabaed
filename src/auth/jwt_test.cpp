/*
 * Tests the session tokens of JWTManager and the bcrypt helpers behind password tags. The issue
 * test decodes the middle segment of an issued token to compare its exact claim set, then parses
 * it at several times to check the renewal window and the expiry. The refusal test builds tokens
 * from hand-made headers and payloads with SignForTesting, and checks which ones Parse accepts.
 * The password test covers the hash format, matching, tag length and stability, the 72-byte limit
 * and the refusal of NUL bytes.
 */
#include "auth/jwt.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/password.hpp"
#include "base/encoding.hpp"

namespace tw::auth {
namespace {

using namespace std::chrono;

const Time kNow = sys_days{2025y / March / 1} + 12h;

TEST(JWT, IssuesSessionTokensWithExactlyTheSessionClaims) {
  JWTManager m("secret");
  auto token = m.Issue("u-1", "admin", "tagtagtagtagtagt", kNow);
  ASSERT_TRUE(token);
  // A token is header.payload.signature, so the payload is the text between the first and second
  // dots.
  std::string payload = token->substr(token->find('.') + 1);
  payload = payload.substr(0, payload.find('.'));
  auto claims = nlohmann::json::parse(*Base64Decode(payload, Base64::RawURL));
  // iat is kNow in Unix seconds, and exp must be exactly 7 × 24 × 3600 = 604800 seconds later.
  int64_t iat = duration_cast<seconds>(kNow.time_since_epoch()).count();
  EXPECT_EQ(claims, nlohmann::json({{"uid", "u-1"},
                                    {"role", "admin"},
                                    {"pwt", "tagtagtagtagtagt"},
                                    {"exp", iat + 7 * 24 * 3600},
                                    {"iat", iat}}));
  auto parsed = m.Parse(*token, kNow);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->UserID, "u-1");
  EXPECT_FALSE(parsed->ShouldRenew(kNow));
  // Six days and one hour after issue falls inside the window where a renewal is due.
  EXPECT_TRUE(parsed->ShouldRenew(kNow + days(6) + hours(1)));
  // Checked once already, the token still expires.
  EXPECT_TRUE(m.Parse(*token, kNow + days(6)));
  // At exactly 7 days, exp equals now and the token is refused, so a token is valid only while now
  // is before exp.
  EXPECT_FALSE(m.Parse(*token, kNow + days(7)));
}

TEST(JWT, RefusesEveryTokenThatIsNotAValidSession) {
  JWTManager m("secret");
  JWTManager other("other secret");
  int64_t now = duration_cast<seconds>(kNow.time_since_epoch()).count();
  // A valid session payload that expires 60 seconds after kNow and has no "knd" claim.
  std::string live = R"({"uid":"u","role":"user","exp":)" + std::to_string(now + 60) + "}";
  struct Case {
    std::string name, token;
    bool ok;
  };
  // HS384 and HS512 are accepted with the same secret, while "none" and RS256 are refused. The
  // "expired" case sets exp equal to now, which matches the boundary checked in the first test.
  const Case cases[] = {
      {"HS384 with the same secret", m.SignForTesting(R"({"alg":"HS384","typ":"JWT"})", live), true},
      {"HS512 with the same secret", m.SignForTesting(R"({"alg":"HS512"})", live), true},
      {"another secret", other.SignForTesting(R"({"alg":"HS256"})", live), false},
      {"alg none", m.SignForTesting(R"({"alg":"none"})", live), false},
      {"RS256", m.SignForTesting(R"({"alg":"RS256"})", live), false},
      {"expired", m.SignForTesting(R"({"alg":"HS256"})", R"({"uid":"u","exp":)" + std::to_string(now) + "}"), false},
      {"device token", m.SignForTesting(R"({"alg":"HS256"})", R"({"uid":"u","knd":"device"})"), false},
      {"garbage", "a.b.c", false},
      {"two segments", "abc.def", false},
      {"uid not text", m.SignForTesting(R"({"alg":"HS256"})", R"({"uid":5})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = m.Parse(c.token, kNow);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      // Every refusal, whatever its cause, must match ErrInvalidToken.
      EXPECT_TRUE(Is(r.error(), ErrInvalidToken));
    }
  }
  auto device = m.Parse(m.SignForTesting(R"({"alg":"HS256"})", R"({"uid":"u","knd":"device"})"), kNow);
  // The device-token refusal carries its own message while still matching ErrInvalidToken.
  EXPECT_EQ(device.error().message(), "device token is not a session");
}

TEST(Password, HashChecksAndTags) {
  // Cost 4 keeps the test fast, and the cost appears as "04" in the hash prefix.
  auto hash = HashPassword("correct horse", 4);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(hash->starts_with("$2b$04$"));
  EXPECT_TRUE(CheckPassword(*hash, "correct horse"));
  EXPECT_FALSE(CheckPassword(*hash, "correct horsf"));
  EXPECT_FALSE(CheckPassword("not a hash", "correct horse"));
  // 12 digest bytes encode to 16 unpadded base64 characters.
  EXPECT_EQ(PasswordTag(*hash).size(), 16u);
  EXPECT_EQ(PasswordTag(*hash), PasswordTag(*hash));
  // Each hash gets a new salt, so hashing the same password twice gives two different tags.
  EXPECT_NE(PasswordTag(*hash), PasswordTag(*HashPassword("correct horse", 4)));

  // The 72-byte limit is inclusive, so 72 bytes hash and 73 bytes fail.
  EXPECT_TRUE(HashPassword(std::string(72, 'x'), 4));
  auto tooLong = HashPassword(std::string(73, 'x'), 4);
  ASSERT_FALSE(tooLong);
  EXPECT_TRUE(Is(tooLong.error(), ErrPasswordTooLong));
  // A NUL would cut the password short in the C interface: refused, never matched.
  EXPECT_FALSE(HashPassword(std::string("abc\0def", 7), 4));
  // A password holding a NUL is never checked as the shorter "abc" it would become in C.
  EXPECT_FALSE(CheckPassword(*HashPassword("abc", 4), std::string("abc\0def", 7)));
}

}  // namespace
}  // namespace tw::auth
