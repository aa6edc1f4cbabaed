/*
 * Table and example tests for envelope parsing and frame writing, for StunAnswer and for
 * LoadSettings. LoadSettings reads variables through a lookup function, so the tests feed it a map
 * instead of the real environment.
 */
#include "coordinator/envelope.hpp"

#include <gtest/gtest.h>

#include <map>

#include "coordinator/settings.hpp"
#include "coordinator/stun.hpp"

namespace tw::coordinator {
namespace {

TEST(EnvelopeTest, ParsesWhatDevicesSendAndRefusesTheRest) {
  struct Case {
    std::string frame;
    bool ok;
    Envelope want;
  };
  // The refused cases are an empty "type", a missing one, a non-string "type" or "to", broken
  // payload JSON, a top-level array, an empty frame, and a "type" or "to" of 65 bytes, one past
  // the 64-byte limits.
  const Case cases[] = {
      {R"({"type":"sync-offer","to":"d2","payload":{"candidates": ["1.2.3.4:5"]}})",
       true,
       {"sync-offer", "d2", R"({"candidates":["1.2.3.4:5"]})"}},
      // A sender cannot choose "from"; a null payload is no payload.
      {R"({"type":"x","to":"d","from":"forged","payload":null,"error":"e"})", true, {"x", "d", ""}},
      {R"({"type":"x"})", true, {"x", "", ""}},
      {R"({"type":"","to":"d"})", false, {}},
      {R"({"to":"d"})", false, {}},
      {R"({"type":7,"to":"d"})", false, {}},
      {R"({"type":"x","to":["d"]})", false, {}},
      {R"({"type":"x","payload":{"a":})", false, {}},
      {R"(["type","x"])", false, {}},
      {"", false, {}},
      {std::string(R"({"type":")") + std::string(65, 't') + R"("})", false, {}},
      {std::string(R"({"type":"x","to":")") + std::string(65, 'd') + R"("})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    auto e = ParseEnvelope(c.frame);
    // On a mismatch the parse error's message is printed, so an unexpected refusal shows its
    // reason.
    ASSERT_EQ(e.has_value(), c.ok) << (e ? "" : e.error().message());
    if (!c.ok) {
      // Every refusal, whatever its cause, must carry ErrBadEnvelope.
      EXPECT_TRUE(Is(e.error(), ErrBadEnvelope));
      continue;
    }
    EXPECT_EQ(e->type, c.want.type);
    EXPECT_EQ(e->to, c.want.to);
    EXPECT_EQ(e->payload, c.want.payload);
  }
}

TEST(EnvelopeTest, FramesTheServerWrites) {
  EXPECT_EQ(RelayFrame({"sync-answer", "b", R"({"candidates":[]})"}, "a"),
            R"({"type":"sync-answer","to":"b","from":"a","payload":{"candidates":[]}})");
  EXPECT_EQ(NoticeFrame("device-online", "a", ""), R"({"type":"device-online","from":"a"})");
  EXPECT_EQ(ErrorFrame("no <such> device"), R"({"type":"error","error":"no \u003csuch\u003e device"})");
  EXPECT_EQ(WelcomePayload({"a", "b"}, {{"u1", {"c"}}}),
            R"({"onlineDevices":["a","b"],"onlineContactDevices":{"u1":["c"]}})");
  // With no devices the keys are still present, as an empty array and an empty object.
  EXPECT_EQ(WelcomePayload({}, {}), R"({"onlineDevices":[],"onlineContactDevices":{}})");
}

TEST(AddressServiceTest, AnswersOnlyAStunRequestBehindTheMarker) {
  const std::string marker(kControlMarker);
  // The answer repeats the marker and reports the caller's address as "mapped", here an IPv6
  // address in brackets.
  EXPECT_EQ(StunAnswer(marker + R"({"t":"stun"})", "[2001:db8::1]:4000"),
            marker + R"({"t":"stun-ok","mapped":"[2001:db8::1]:4000"})");
  // None of these gets an answer: no marker, a cut-off marker, an empty object, another "t",
  // unterminated JSON, other leading bytes, or "t" as an array.
  for (const std::string& d :
       {std::string(R"({"t":"stun"})"), marker.substr(0, 3), marker + "{}", marker + R"({"t":"punch","id":"x"})",
        marker + R"({"t":"stun")", std::string("\0TWX", 4) + R"({"t":"stun"})", marker + R"({"t":["stun"]})"}) {
    SCOPED_TRACE(d);
    EXPECT_FALSE(StunAnswer(d, "1.2.3.4:5"));
  }
}

TEST(SettingsTest, DefaultsAndChecks) {
  auto load = [](std::map<std::string, std::string> vars) {
    // Any name missing from the map reads as unset, so each case controls the whole environment.
    return LoadSettings([vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
  };
  auto s = load({{"HOME", "/home/u"}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->dataDir, "/home/u/.local/share/tarnwick-coordinator");
  EXPECT_EQ(s->port, "8090");
  EXPECT_EQ(s->stunPort, "8081");
  EXPECT_EQ(s->bindAddr, "0.0.0.0");
  EXPECT_FALSE(s->openSignup);

  // XDG_DATA_HOME wins over HOME for the data dir, and both "true" and "1" turn a flag on.
  s = load({{"HOME", "/home/u"},
            {"XDG_DATA_HOME", "/xdg"},
            {"PORT", "9000"},
            {"COORDINATOR_STUN_PORT", "9001"},
            {"COORDINATOR_OPEN_SIGNUP", "true"},
            {"COORDINATOR_ENVELOPES_PER_SECOND", "5000"},
            {"SECURE_COOKIES", "1"}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->dataDir, "/xdg/tarnwick-coordinator");
  EXPECT_EQ(s->port, "9000");
  EXPECT_EQ(s->stunPort, "9001");
  EXPECT_TRUE(s->openSignup);
  EXPECT_EQ(s->envelopesPerSecond, 5000);
  EXPECT_TRUE(s->secureCookies);
  // COORDINATOR_DATA_DIR alone is enough, even with HOME unset.
  EXPECT_EQ(load({{"COORDINATOR_DATA_DIR", "/d"}})->dataDir, "/d");

  // Refused: a non-numeric port, a port of 70000 (above 65535), a zero envelope rate, and an
  // environment with nothing set.
  EXPECT_FALSE(load({{"HOME", "/h"}, {"PORT", "80a"}}));
  EXPECT_FALSE(load({{"HOME", "/h"}, {"COORDINATOR_STUN_PORT", "70000"}}));
  EXPECT_FALSE(load({{"HOME", "/h"}, {"COORDINATOR_ENVELOPES_PER_SECOND", "0"}}));
  EXPECT_FALSE(load({}));
}

}  // namespace
}  // namespace tw::coordinator
