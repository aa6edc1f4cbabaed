/*
 * Table-driven checks of the control helpers. Datagrams must be recognised only by the full
 * four-byte marker, and the JSON parsers must reject malformed or mistyped payloads by returning
 * "" or nullopt. Addresses must round-trip through their text and dual-stack forms, and loopback
 * and link-local addresses must be filtered from candidates.
 */
#include "nodesync/control.hpp"

#include <gtest/gtest.h>

namespace tw::nodesync {
namespace {

using namespace std::string_literals;

TEST(ControlTest, OnlyTheFullMarkerMakesAControlDatagram) {
  struct Case {
    std::string datagram;
    bool control;
    std::string payload;
  };
  // The s suffix keeps the leading NUL byte that a plain string literal would end at. The cases
  // cover a short marker, a wrong byte in each position, and a bare marker whose payload is empty.
  const Case cases[] = {
      {"\0TW"s, false, ""},      {"\0TWX{}"s, false, ""}, {"\0ABC{}"s, false, ""},
      {"\x40TWS{}"s, false, ""}, {"\0TWS"s, true, ""},    {"\0TWS{}"s, true, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram);
    std::string_view payload;
    EXPECT_EQ(IsControl(c.datagram, &payload), c.control);
    if (c.control) {
      EXPECT_EQ(payload, c.payload);
    }
  }
  EXPECT_EQ(ControlDatagram(STUNRequest()), "\0TWS{\"t\":\"stun\"}"s);
}

TEST(ControlTest, ParsesOnlyWellFormedObjects) {
  EXPECT_EQ(ParseSTUNResponse(R"({"t":"stun-ok","mapped":"1.2.3.4:5"})"), "1.2.3.4:5");
  // Each case has the wrong type tag, a non-string mapped member, or is not a JSON object at all,
  // and each must give "".
  for (std::string_view bad :
       {R"({"t":"stun","mapped":"1.2.3.4:5"})", R"({"t":"stun-ok","mapped":5})", "{}", "[]", "", "{", R"("stun-ok")"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseSTUNResponse(bad), "");
  }

  std::optional<Probe> p = ParseProbe(ProbeJSON({"punch", "dev-1"}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, "punch");
  EXPECT_EQ(p->deviceID, "dev-1");
  EXPECT_FALSE(ParseProbe("{}"));
  EXPECT_FALSE(ParseProbe("not json"));
  EXPECT_EQ(ParseProbe(R"({"t":"punch","id":7})")->deviceID, "");  // matches no device

  EXPECT_EQ(ParseAddressPayload(AddressPayload({"1.2.3.4:5", "[::1]:6"})),
            (std::vector<std::string>{"1.2.3.4:5", "[::1]:6"}));
  EXPECT_FALSE(ParseAddressPayload(R"({"candidates":[1]})"));
  EXPECT_FALSE(ParseAddressPayload(R"({"candidates":"1.2.3.4:5"})"));
  EXPECT_FALSE(ParseAddressPayload("nope"));
}

TEST(ControlTest, AddressesRoundTripInCandidateForm) {
  for (std::string_view text : {"192.0.2.7:4000", "[2001:db8::1]:65535"}) {
    SCOPED_TRACE(text);
    Result<Addr> a = ResolveUDP(text);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->String(), text);
    // An IPv4 address seen through a dual-stack socket is still written as IPv4.
    std::optional<Addr> mapped = a->For(AF_INET6);
    ASSERT_TRUE(mapped);
    // For the IPv4 case For(AF_INET6) yields the mapped form, and for the IPv6 case the address
    // unchanged. Both must print and compare as the original.
    EXPECT_EQ(mapped->String(), text);
    EXPECT_TRUE(*mapped == *a);
  }
  // A plain IPv6 address has no form that an IPv4-only socket can send to.
  EXPECT_FALSE(ResolveUDP("[2001:db8::1]:1")->For(AF_INET));
  // The cases are a missing port, an empty port, a port above 65535, an unbracketed IPv6 literal
  // and a non-numeric port.
  for (std::string_view bad : {"1.2.3.4", "1.2.3.4:", "1.2.3.4:70000", "::1:5", "1.2.3.4:x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ResolveUDP(bad));
  }
}

TEST(ControlTest, LoopbackAndLinkLocalAreNoCandidates) {
  struct Case {
    std::string_view addr;
    bool skipped;
  };
  // The skipped cases are loopback, link-local unicast and link-local multicast in both families.
  // The rest are ordinary private, documentation or global addresses that stay candidates.
  const Case cases[] = {
      {"127.0.0.1:1", true}, {"169.254.3.4:1", true}, {"224.0.0.251:1", true},
      {"[::1]:1", true},     {"[fe80::1]:1", true},   {"[ff02::1]:1", true},
      {"10.0.0.2:1", false}, {"192.0.2.1:1", false},  {"[2001:db8::5]:1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(ResolveUDP(c.addr)->SkippedAsCandidate(), c.skipped);
  }
}

}  // namespace
}  // namespace tw::nodesync
