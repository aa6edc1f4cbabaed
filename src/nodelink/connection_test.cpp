/*
 * Tests the signalling connection in three ways: how envelopes encode and decode, the state
 * changes Handle makes from server notices, and the retry delays and queue bound, all without a
 * coordinator; then a full run of two devices against a test coordinator. FakeClock lets the test
 * drive the phone connection's reconnect waits and silence timer by hand: SleepOf reports who
 * waits and for how long, Advance ends those waits, and Hold stalls any caller of Now. Inbox
 * collects envelopes from handler tasks, which run on other threads in no order, so checks wait on
 * it instead of reading at once. Running keeps one connection on its own thread and cancels and
 * joins it when destroyed.
 */
#include "nodelink/connection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/random.hpp"
#include "testing/coordinator.hpp"
#include "testing/websocket_client.hpp"

namespace tw::nodelink {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Each device is registered with its own identity, made from 32 fresh random bytes.
std::shared_ptr<const Identity> newIdentity() { return Identity::FromSeed(RandomBytes(32).value()).value(); }

// Waits in real time for `pred`, which other threads make true.
template <class Pred>
bool eventually(Pred pred) {
  // Polls every 10 ms for up to 15 seconds of real time, then checks once more so a predicate that
  // turns true right at the deadline still counts.
  for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// A clock that moves only when told; it remembers who is sleeping and for how long.
class FakeClock final : public ConnectionClock {
 public:
  Time Now() override {
    std::unique_lock l(mu_);
    // heldCallers_ counts the threads parked here, and the notify lets WaitHeldCaller see the
    // count rise.
    if (held_) {
      ++heldCallers_;
      cv_.notify_all();
      cv_.wait(l, [&] { return !held_; });
      --heldCallers_;
    }
    return now_;
  }

  // While held, every caller of Now() waits; the connection's event loop, which reads the
  // clock after each frame, stalls there with its writer.
  void Hold() {
    std::lock_guard l(mu_);
    held_ = true;
  }
  // False when no thread reached Now() within 15 seconds of real time after Hold.
  bool WaitHeldCaller() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 15s, [&] { return heldCallers_ > 0; });
  }
  void Release() {
    std::lock_guard l(mu_);
    held_ = false;
    cv_.notify_all();
  }

  bool Sleep(const Context& ctx, std::chrono::nanoseconds d) override {
    // The callback only notifies under the lock, so a sleeper whose context ends re-checks
    // ctx.Done() and leaves without the clock moving.
    auto id = ctx.OnCancel([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    bool slept;
    {
      std::unique_lock l(mu_);
      Time until = now_ + d;
      // The entry (thread, duration, deadline) is what SleepOf searches; a thread is in one Sleep
      // at a time, so erasing the first equal entry removes its own.
      auto me = std::make_tuple(std::this_thread::get_id(), d, until);
      sleepers_.push_back(me);
      cv_.notify_all();
      cv_.wait(l, [&] { return now_ >= until || ctx.Done(); });
      sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), me));
      slept = now_ >= until;
    }
    ctx.RemoveOnCancel(id);
    // A full sleep is reported only when the deadline passed and the context is still live; a
    // cancelled wait returns false even if time also ran out.
    return slept && !ctx.Done();
  }

  // Every sleeper wakes to re-check its deadline; a 5s sleep started at now_ ends after
  // Advance(5s), since now_ then equals until.
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard l(mu_);
    now_ += d;
    cv_.notify_all();
  }

  // How long the thread `who` (or, when `notWho`, any other thread) has gone to sleep
  // for, among sleeps not yet due; zero when nobody sleeps within 15 seconds.
  std::chrono::nanoseconds SleepOf(std::thread::id who, bool notWho = false) {
    std::unique_lock l(mu_);
    std::chrono::nanoseconds found{0};
    // Sleeps already due are skipped so a just-released sleeper is not reported again: after
    // Advance(1s), a 1s sleep still listed has until == now_, not greater.
    cv_.wait_for(l, 15s, [&] {
      for (auto& [id, d, until] : sleepers_) {
        if ((id == who) != notWho && until > now_) {
          found = d;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Time now_ = Now();
  bool held_ = false;
  int heldCallers_ = 0;
  // Each entry: the sleeping thread, the duration it asked for, and its deadline.
  std::vector<std::tuple<std::thread::id, std::chrono::nanoseconds, Time>> sleepers_;
};

// Envelopes a handler received.
class Inbox {
 public:
  // The handler is shared with the tasks that run it.
  static Connection::Handler HandlerOf(std::shared_ptr<Inbox> inbox) {
    // The lambda holds the inbox by shared_ptr, so handler tasks still running after the test
    // drops its reference can still write to it.
    return [inbox](const signal::Envelope& e) {
      std::lock_guard l(inbox->mu_);
      inbox->got_.push_back(e);
      inbox->cv_.notify_all();
    };
  }
  std::optional<signal::Envelope> WaitType(const std::string& type) {
    std::unique_lock l(mu_);
    std::optional<signal::Envelope> found;
    cv_.wait_for(l, 15s, [&] {
      for (auto& e : got_) {
        // When several envelopes share the type, the last one received is returned.
        if (e.type == type) found = e;
      }
      return found.has_value();
    });
    return found;
  }
  // Waits until `n` envelopes of `type` arrived; false when they did not within 15 seconds.
  bool WaitCount(const std::string& type, size_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 15s, [&] {
      return static_cast<size_t>(std::count_if(got_.begin(), got_.end(), [&](auto& e) { return e.type == type; })) >= n;
    });
  }
  // Sorted so tests can compare received types whatever order the handler tasks ran in.
  std::vector<std::string> Types() {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (auto& e : got_) out.push_back(e.type);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<signal::Envelope> got_;
};

// Encode writes members in a fixed order and splices the payload unquoted; Decode re-serialises
// the payload compactly, so the space in [1, "a"] is gone, and it fails on non-objects and
// unparsable text.
TEST(EnvelopeTest, EncodesOnlyWhatIsSetAndReadsPayloadsAsRawJSON) {
  EXPECT_EQ(signal::Encode({.type = "sync-offer", .to = "d2", .payload = R"({"candidates":[]})"}),
            R"({"type":"sync-offer","to":"d2","payload":{"candidates":[]}})");
  auto e = signal::Decode(R"({"type":"x","from":"d1","payload":[1, "a"],"error":"no"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->from, "d1");
  EXPECT_EQ(e->payload, R"([1,"a"])");
  EXPECT_EQ(e->error, "no");
  EXPECT_FALSE(signal::Decode("[1]"));
  EXPECT_FALSE(signal::Decode("{"));
}

// No client is given: Handle is called directly. Traced: welcome sets devices a,b and contact u1;
// c is added once despite two notices; a leaves; u2 is added once; the malformed contact notices
// change nothing; u1 leaves, giving b,c and u2. The four device notices are not forwarded, while
// every other envelope, malformed ones included, reaches the handler: seven.
TEST(ConnectionTest, NoticesChangeTheOnlineListsAndOnlyOthersReachTheHandler) {
  Connection c(nullptr, std::make_shared<EnvelopeQueue>());
  auto inbox = std::make_shared<Inbox>();
  c.OnEnvelope(Inbox::HandlerOf(inbox));
  c.Handle({.type = "welcome", .payload = R"({"onlineDevices":["a","b"],"onlineContactDevices":{"u1":["x"]}})"});
  c.Handle({.type = "device-online", .from = "c"});
  c.Handle({.type = "device-online", .from = "c"});
  c.Handle({.type = "device-offline", .from = "a"});
  c.Handle({.type = "contact-online", .payload = R"({"userId":"u2"})"});
  c.Handle({.type = "contact-online", .payload = R"({"userId":"u2"})"});
  c.Handle({.type = "contact-online", .payload = "[1]"});
  c.Handle({.type = "contact-online"});
  c.Handle({.type = "contact-offline", .payload = R"({"userId":"u1"})"});
  c.Handle({.type = "sync-offer", .from = "b", .payload = "{}"});
  auto s = c.State();
  EXPECT_THAT(s.onlineDevices, ElementsAre("b", "c"));
  EXPECT_THAT(s.onlineContacts, ElementsAre("u2"));
  ASSERT_TRUE(eventually([&] { return inbox->Types().size() == 7; }));
  EXPECT_THAT(inbox->Types(), ElementsAre("contact-offline", "contact-online", "contact-online", "contact-online",
                                          "contact-online", "sync-offer", "welcome"));

  // A welcome with no payload empties both lists.
  c.Handle({.type = "welcome"});
  EXPECT_TRUE(c.State().onlineDevices.empty());
  EXPECT_TRUE(c.State().onlineContacts.empty());
}

TEST(ConnectionTest, RetryDelaysDoubleUpToTheirCap) {
  const Error refused = Errorf("dial: refused");
  const Error pending = ErrWaitingForApproval;
  const Error wrapped = Errorf("token: %w", pending);
  std::vector<long> plain, waiting;
  // Each step feeds the previous delay back in. Traced: 32 doubles to 64 and is capped at 60; on
  // the approval path 4 doubles to 8 and is capped at 5, showing the error is recognised even when
  // wrapped.
  for (auto d = 1s, w = 1s; plain.size() < 8; d = NextRetryDelay(d, refused), w = NextRetryDelay(w, wrapped)) {
    plain.push_back(d.count());
    waiting.push_back(w.count());
  }
  EXPECT_THAT(plain, ElementsAre(1, 2, 4, 8, 16, 32, 60, 60));
  EXPECT_THAT(waiting, ElementsAre(1, 2, 4, 5, 5, 5, 5, 5));
}

TEST(ConnectionTest, SendingNeedsASocketAndRoomInTheQueue) {
  Connection c(nullptr, std::make_shared<EnvelopeQueue>());
  // With no socket the send fails before anything is queued.
  auto r = c.SendEnvelope("d2", "sync-offer", "{}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNotConnected));

  EnvelopeQueue q;
  // Thirty-two is kOutboundCapacity: the 33rd push fails, and one pop makes room for exactly one
  // more.
  for (int i = 0; i < 32; i++) ASSERT_TRUE(q.TryPush({.type = "x"}));
  EXPECT_FALSE(q.TryPush({.type = "x"}));
  ASSERT_TRUE(q.TryPop());
  EXPECT_TRUE(q.TryPush({.type = "x"}));
}

// Runs a Connection on its own thread until the test ends.
struct Running {
  Running(std::shared_ptr<Client> client, std::shared_ptr<ConnectionClock> clock)
      : conn(std::make_shared<Connection>(client, std::make_shared<EnvelopeQueue>(), std::move(clock))) {
    auto [c, cancel] = Context::WithCancel(Context::Background());
    stop = cancel;
    conn->OnEnvelope(Inbox::HandlerOf(inbox));
    // The thread holds its own reference to the connection, so it stays alive for as long as Run
    // is using it.
    thread = std::thread([conn = conn, c] { conn->Run(c); });
  }
  ~Running() { Stop(); }
  void Stop() {
    // Cancelling first makes Run return so the join can finish; joinable guards a second Stop,
    // such as the destructor's after an explicit call.
    stop();
    if (thread.joinable()) thread.join();
  }
  bool Has(const std::string& device) {
    auto d = conn->State().onlineDevices;
    return std::find(d.begin(), d.end(), device) != d.end();
  }

  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::shared_ptr<Connection> conn;
  std::function<void()> stop;
  std::thread thread;
};

TEST(ConnectionTest, TwoDevicesOfOneAccountSignalThroughTheCoordinator) {
  testing::RunningCoordinator coordinator;
  ASSERT_EQ(coordinator.AddUser("alice", "alice-password"), 0);
  auto ctx = Context::Background();
  auto laptopKey = newIdentity(), phoneKey = newIdentity();
  auto laptopId = Register(ctx, coordinator.url(), "alice", "alice-password", *laptopKey, "laptop").value().deviceId;
  auto phoneReg = Register(ctx, coordinator.url(), "alice", "alice-password", *phoneKey, "phone").value();
  // The phone, a second device of the account, registers as pending and cannot connect until
  // approved.
  ASSERT_EQ(phoneReg.status, "pending");
  auto phoneId = phoneReg.deviceId;
  auto laptopClient = std::make_shared<Client>(coordinator.url(), laptopId, laptopKey);

  // Only the phone runs on the fake clock; the laptop reconnects in real time.
  Running laptop(laptopClient, SystemConnectionClock());
  auto clock = std::make_shared<FakeClock>();
  Running phone(std::make_shared<Client>(coordinator.url(), phoneId, phoneKey), clock);
  // SleepOf uses this id to tell the phone's retry waits apart from sleeps on other threads, such
  // as its silence timer.
  auto phoneRun = phone.thread.get_id();

  // Waiting for approval: the waits grow to 5 seconds and stay there.
  for (auto want : {1s, 2s, 4s, 5s}) {
    ASSERT_EQ(clock->SleepOf(phoneRun), want);
    EXPECT_EQ(phone.conn->State().lastError, std::string(ErrWaitingForApproval.text));
    // Advancing by the reported wait ends it; the next attempt fails again and its wait doubles,
    // then stays capped at 5 seconds.
    clock->Advance(want);
  }
  ASSERT_EQ(clock->SleepOf(phoneRun), 5s);
  ASSERT_TRUE(eventually([&] { return laptop.conn->State().connected; })) << laptop.conn->State().lastError;
  // Once the laptop approves, advancing through the pending 5-second wait lets the phone's next
  // attempt connect.
  ASSERT_TRUE(laptopClient->ApproveDevice(ctx, phoneId));
  clock->Advance(5s);

  ASSERT_TRUE(eventually([&] { return phone.conn->State().connected && phone.Has(laptopId); }))
      << phone.conn->State().lastError;
  EXPECT_TRUE(phone.conn->State().lastError.empty());
  EXPECT_TRUE(phone.inbox->WaitType("welcome"));
  ASSERT_TRUE(eventually([&] { return laptop.Has(phoneId); }));

  ASSERT_TRUE(laptop.conn->SendEnvelope(phoneId, "sync-offer", R"({"candidates":["10.0.0.1:7000"]})"));
  auto offer = phone.inbox->WaitType("sync-offer");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->from, laptopId);
  // The payload arrives byte for byte, and from is the sender's device id, filled in by the
  // server.
  EXPECT_EQ(offer->payload, R"({"candidates":["10.0.0.1:7000"]})");
  ASSERT_TRUE(phone.conn->SendEnvelope(laptopId, "sync-answer", R"({"candidates":[]})"));
  auto answer = laptop.inbox->WaitType("sync-answer");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->from, phoneId);

  // With the phone's event loop stalled, 32 envelopes wait and the 33rd is refused; once
  // the loop runs again all 32 are delivered.
  clock->Hold();
  // The nudge reaching the phone makes its event loop read the clock and park in Now, so nothing
  // leaves its queue while the 32 envelopes pile up.
  ASSERT_TRUE(laptop.conn->SendEnvelope(phoneId, "nudge", ""));
  ASSERT_TRUE(clock->WaitHeldCaller());
  for (int i = 0; i < 32; i++) ASSERT_TRUE(phone.conn->SendEnvelope(laptopId, "queued", "{}")) << i;
  auto full = phone.conn->SendEnvelope(laptopId, "queued", "{}");
  ASSERT_FALSE(full);
  EXPECT_TRUE(Is(full.error(), ErrQueueFull));
  clock->Release();
  EXPECT_TRUE(laptop.inbox->WaitCount("queued", 32));

  // A socket that held for over a minute and then dropped is retried after 1 second, not
  // after the 10 the earlier failures had reached.
  ASSERT_GT(clock->SleepOf(phoneRun, /*notWho=*/true), 0s);
  clock->Advance(61s);
  auto token = Client(coordinator.url(), phoneId, phoneKey).Token(ctx).value();
  // A second socket opened with the phone's own token ends the phone's socket; the phone then
  // waits 1 second, and its online list is already cleared.
  auto usurper = testing::WsClient::Connect(coordinator.port(), "/api/ws", {"Authorization: Bearer " + token});
  ASSERT_TRUE(usurper.client);
  ASSERT_EQ(clock->SleepOf(phoneRun), 1s);
  EXPECT_TRUE(phone.conn->State().onlineDevices.empty());
  // Closing the other socket leaves the phone's reconnect as the only socket for this device.
  usurper.client->Close();
  clock->Advance(1s);

  // Seventy seconds without a frame end the attempt. The silence is counted from the
  // welcome of the new socket: a frame read after the clock moved would restart it.
  ASSERT_TRUE(eventually([&] { return phone.conn->State().connected; })) << phone.conn->State().lastError;
  // A second welcome shows the new socket came up and restarted the silence count.
  ASSERT_TRUE(phone.inbox->WaitCount("welcome", 2));
  ASSERT_EQ(clock->SleepOf(phoneRun, /*notWho=*/true), kSilenceLimit);
  clock->Advance(kSilenceLimit);
  ASSERT_EQ(clock->SleepOf(phoneRun), 1s);
  // The timeout is recorded with a "nodelink: read: " prefix and the state goes to disconnected,
  // so sends fail until the next attempt connects.
  EXPECT_EQ(phone.conn->State().lastError, std::string("nodelink: read: ") + ErrReadTimeout.text);
  auto r = phone.conn->SendEnvelope(laptopId, "sync-offer", "{}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNotConnected));
  clock->Advance(1s);
  ASSERT_TRUE(eventually([&] { return phone.conn->State().connected; })) << phone.conn->State().lastError;

  // Revoked: the socket closes, the laptop hears the phone went offline, and the phone's
  // token is refused from then on.
  ASSERT_TRUE(laptopClient->RevokeDevice(ctx, phoneId));
  ASSERT_TRUE(eventually([&] { return !laptop.Has(phoneId); }));
  // Each pass advances by whatever the phone is waiting for, so retries go on until a failed
  // attempt records ErrRevoked; when no wait is pending SleepOf returns zero and Advance does
  // nothing.
  ASSERT_TRUE(eventually([&] {
    auto d = clock->SleepOf(phoneRun);
    if (phone.conn->State().lastError == std::string(ErrRevoked.text)) return true;
    clock->Advance(d);
    return false;
  })) << phone.conn->State().lastError;
  EXPECT_FALSE(phone.conn->State().connected);
  auto refused = Client(coordinator.url(), phoneId, phoneKey).Token(ctx);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrRevoked));

  phone.Stop();
  laptop.Stop();
  // Stopping ends the laptop's Run, which leaves its state disconnected.
  EXPECT_FALSE(laptop.conn->State().connected);
}

}  // namespace
}  // namespace tw::nodelink
