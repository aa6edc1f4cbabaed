/*
 * Runs one loopback transfer between two endpoints whose identities come from fixed seeds, once
 * with the client batching packets and once with the server. In each pass the client opens a
 * stream and writes a patterned payload while reading the echo concurrently. The server's thread
 * echoes each chunk and then half-closes, and the test checks that the bytes returned match
 * exactly.
 */
#include "nodesync/endpoint.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "nodelink/identity.hpp"
#include "nodesync/stream_testing.hpp"

namespace tw::nodesync {
namespace {

using namespace std::chrono_literals;

// Each handshake takes its certificate from the identity, and `offload` sets segment offload for
// this endpoint alone, so one endpoint can batch while the other sends a packet per call.
Result<std::unique_ptr<Endpoint>> open(std::shared_ptr<const nodelink::Identity> id, bool offload) {
  Endpoint::Options opts;
  opts.certificate = [id] { return id->TLSCertificate(); };
  opts.segmentOffload = offload;
  return Endpoint::Open(std::move(opts));
}

// One side hands the kernel batches of packets and takes joined datagrams, the other
// sends and reads one packet per call: a stream larger than every window crosses both
// ways byte-exact, whichever side batches.
TEST(EndpointTest, BatchingAndSinglePacketSidesCarryMoreThanTheWindows) {
  // Fixed 32-byte seeds give the same keys on every run, so the authorizer and the expected server
  // key can be compared against Public().
  auto client = *nodelink::Identity::FromSeed(std::string(32, 'c'));
  auto server = *nodelink::Identity::FromSeed(std::string(32, 's'));
  // 9 << 20 is 9,437,184 bytes, with salt 7.
  const std::string data = testing::Pattern(9 << 20, 7);
  // The server gets !clientBatches, so exactly one side batches in each pass: first the client,
  // then the server.
  for (bool clientBatches : {true, false}) {
    SCOPED_TRACE(clientBatches ? "client batches" : "server batches");
    Result<std::unique_ptr<Endpoint>> srv = open(server, !clientBatches);
    Result<std::unique_ptr<Endpoint>> cli = open(client, clientBatches);
    ASSERT_TRUE(srv && cli);
    (*srv)->Listen(
        [&](std::string_view key) -> Result<> {
          // Only the client's key is admitted, and no rejection callback is passed.
          if (key == client->Public()) return Ok();
          return Unexpected(Error::New("unknown device"));
        },
        nullptr);
    // This single deadline bounds the handshake, the echo thread and the whole transfer of the
    // pass.
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 60s);
    Result<Addr> to = ResolveUDP("127.0.0.1:" + std::to_string((*srv)->Port()));
    ASSERT_TRUE(to);
    // Connect returns only after the handshake is confirmed, so Accept on the server has a
    // completed connection to hand back.
    Result<std::shared_ptr<Conn>> conn = (*cli)->Connect(ctx, *to, "", server->Public());
    ASSERT_TRUE(conn) << conn.error().message();
    Result<std::shared_ptr<Conn>> accepted = (*srv)->Accept(ctx);
    ASSERT_TRUE(accepted) << accepted.error().message();

    // The server echoes the stream as it reads it.
    std::jthread echo([&, ctx] {
      Result<std::shared_ptr<Stream>> s = (*accepted)->AcceptStream(ctx);
      if (!s) return;
      char buf[32 * 1024];
      for (;;) {
        Result<size_t> n = (*s)->Read(ctx, buf);
        if (!n || *n == 0) break;
        if (!(*s)->Write(ctx, std::string_view(buf, *n))) return;
      }
      (void)(*s)->CloseWrite();
    });
    Result<std::shared_ptr<Stream>> s = (*conn)->OpenStream(ctx);
    ASSERT_TRUE(s);
    // Reading runs alongside the write because the payload is larger than the windows. Without it,
    // the echo would stall on flow control while the client was still writing.
    auto back = std::async(std::launch::async, [&, ctx] { return testing::ReadAll(ctx, **s); });
    ASSERT_TRUE((*s)->Write(ctx, data));
    ASSERT_TRUE((*s)->CloseWrite());
    Result<std::string> got = back.get();
    ASSERT_TRUE(got) << got.error().message();
    // Only the sizes are printed on a mismatch, not the 9 MB strings.
    EXPECT_TRUE(*got == data) << got->size() << " bytes back of " << data.size();
    echo.join();
    cancel();
    (*cli)->Close();
    (*srv)->Close();
  }
}

}  // namespace
}  // namespace tw::nodesync
