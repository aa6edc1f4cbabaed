#include "auth/host.hpp"

#include <gtest/gtest.h>

namespace tw::auth {
namespace {

TEST(Host, LoopbackNames) {
  // Every name that ends with ".localhost", once one trailing dot is gone, is loopback,
  // ".localhost" itself included.
  for (const char* yes : {"localhost", "LOCALHOST.", "app.localhost", "a.b.Localhost.", ".localhost", ".localhost.",
                          "..localhost", "127.0.0.1", "127.9.8.7", "[::1]", "::1", "[::ffff:127.0.0.1]"}) {
    EXPECT_TRUE(isLoopbackName(yes)) << yes;
  }
  for (const char* no :
       {"", ".", "localhost..", "example.com", "localhost.example.com", "notlocalhost", "xlocalhost",
        "localhost.localhost.com", "128.0.0.1", "[::2]", "0.0.0.0", "10.0.0.1", "127.0.0.1.nip.io", "[127.0.0.1"}) {
    EXPECT_FALSE(isLoopbackName(no)) << no;
  }
}

TEST(Host, HostOnlyDropsThePort) {
  EXPECT_EQ(hostOnly("127.0.0.1:8080"), "127.0.0.1");
  EXPECT_EQ(hostOnly("[::1]:8080"), "[::1]");
  EXPECT_EQ(hostOnly("[::1]"), "[::1]");
  EXPECT_EQ(hostOnly("localhost"), "localhost");
  EXPECT_EQ(hostOnly("::1"), "::1");
}

}  // namespace
}  // namespace tw::auth
