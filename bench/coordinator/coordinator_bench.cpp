// Load for the coordinator and for a minimal Beast WebSocket relay beside it (the ceiling
// of the library on this machine). Run by run.sh; every mode prints one JSON object.
//
//   echo-relay PORT                      the baseline server: each text frame goes to every other socket
//   relay PORT USER PASSWORD N           N envelopes between two devices of the account, then round trips
//   relay-baseline PORT N                the same through the echo relay
//   idle PORT PID COUNT                  COUNT devices (open sign-up) connected and idle: server memory per device
//   idle-baseline PORT PID COUNT         COUNT idle sockets on the echo relay
//   tokens PORT USER PASSWORD SECONDS    device tokens issued per second beside plain 404 answers per second
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.hpp"
#include "base/random.hpp"
#include "crypto/ed25519.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Steady clock, so the value only means something inside this process; sender and reader of a
// bench frame both run here, so send and receive times compare.
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Loopback source addresses spread the sockets over several clients, since the server
// bounds connections per client address.
tcp::endpoint source(size_t i) {
  auto a = asio::ip::address_v4(0x7f000002u + static_cast<uint32_t>(i / 200));
  return tcp::endpoint(a, 0);
}

// One kept-open HTTP/1.1 connection; call writes a request and blocks until its response is read,
// so calls on one Http run strictly one after another.
struct Http {
  explicit Http(asio::io_context& ioc, int port) : stream(ioc) {
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
  }
  bhttp::response<bhttp::string_body> call(bhttp::verb method, const std::string& target, const std::string& body,
                                           const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    // 11 is HTTP/1.1, where the connection stays open by default, so later calls reuse the same
    // stream.
    bhttp::request<bhttp::string_body> req(method, target, 11);
    req.set(bhttp::field::host, "127.0.0.1");
    req.set(bhttp::field::content_type, "application/json");
    req.set("X-Requested-With", "bench");
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    // Sets Content-Length from the body, also to zero for the empty bodies of approve and the GET
    // requests.
    req.prepare_payload();
    bhttp::write(stream, req);
    beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(stream, buf, res);
    return res;
  }
  beast::tcp_stream stream;
};

[[noreturn]] void die(const std::string& what) {
  std::cerr << "coordinator_bench: " << what << "\n";
  std::exit(1);
}

// Keeps only the name=value part of Set-Cookie, e.g. "sid=abc; Path=/; HttpOnly" gives "sid=abc";
// with no such header the result is empty.
std::string cookieOf(const bhttp::response<bhttp::string_body>& r) {
  std::string c(r[bhttp::field::set_cookie]);
  return c.substr(0, c.find(';'));
}

struct Device {
  std::string id, seed, token;
};

// Creates a 32-byte seed, posts its Ed25519 public key under the session cookie and expects 201;
// the seed stays in the Device so token can sign challenges with it later.
Device registerDevice(Http& h, const std::string& cookie, const std::string& name) {
  Device d;
  d.seed = tw::RandomBytes(32).value();
  std::string pub = tw::Base64Encode(tw::crypto::Ed25519PublicKey(d.seed).value());
  auto r =
      h.call(bhttp::verb::post, "/api/devices", json{{"name", name}, {"publicKey", pub}}.dump(), {{"Cookie", cookie}});
  if (r.result_int() != 201) die("register: " + r.body());
  d.id = json::parse(r.body())["id"];
  return d;
}

// Two requests per token: fetch a nonce, then send the Ed25519 signature over a fixed prefix, the
// device id and the nonce joined by colons; the verify answer carries the bearer token.
std::string token(Http& h, const Device& d) {
  auto r = h.call(bhttp::verb::post, "/api/auth/device/challenge", json{{"deviceId", d.id}}.dump());
  if (r.result_int() != 200) die("challenge: " + r.body());
  std::string nonce = json::parse(r.body())["nonce"];
  std::string sig =
      tw::Base64Encode(tw::crypto::Ed25519Sign(d.seed, "tarnwick/device-auth/v1:" + d.id + ":" + nonce).value());
  r = h.call(bhttp::verb::post, "/api/auth/device/verify",
             json{{"deviceId", d.id}, {"nonce", nonce}, {"signature", sig}}.dump());
  if (r.result_int() != 200) die("verify: " + r.body());
  return json::parse(r.body())["token"];
}

// The approver is a bearer token of a device that already has one; any answer other than 204 ends
// the program.
void approve(Http& h, const std::string& approver, const std::string& id) {
  auto r = h.call(bhttp::verb::post, "/api/devices/" + id + "/approve", "", {{"Authorization", "Bearer " + approver}});
  if (r.result_int() != 204) die("approve: " + r.body());
}

std::string login(Http& h, const std::string& user, const std::string& password) {
  auto r = h.call(bhttp::verb::post, "/api/auth/login", json{{"username", user}, {"password", password}}.dump());
  if (r.result_int() != 200) die("login: " + r.body());
  return cookieOf(r);
}

using Socket = ws::stream<tcp::socket>;

// Binding to source(i) before connect makes the connection come from that loopback address; the
// Authorization header is added to the handshake only when a token is given, so echo-relay sockets
// pass an empty one.
std::unique_ptr<Socket> open(asio::io_context& ioc, int port, const std::string& token, size_t i) {
  auto s = std::make_unique<Socket>(ioc);
  auto& sock = s->next_layer();
  sock.open(tcp::v4());
  sock.bind(source(i));
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
  if (!token.empty()) {
    s->set_option(ws::stream_base::decorator(
        [token](ws::request_type& req) { req.set(bhttp::field::authorization, "Bearer " + token); }));
  }
  s->handshake("127.0.0.1", "/api/ws");
  // Makes every later write on this socket a text frame, which the coordinator and the echo relay
  // both read as messages.
  s->text(true);
  return s;
}

// Reads frames until one of the benchmark's own; answers its send time.
int64_t readBench(Socket& s, beast::flat_buffer& buf) {
  // Skips any frame lacking "bench" or "t": (such as other server messages) and reads the digits
  // after the first "t":; stoll stops at the first non-digit, so {"t":123}} gives 123.
  while (true) {
    // Empties the buffer first so the view below covers only the frame just read.
    buf.consume(buf.size());
    s.read(buf);
    std::string_view f(static_cast<const char*>(buf.data().data()), buf.size());
    auto at = f.find("\"t\":");
    if (f.find("\"bench\"") == std::string_view::npos || at == std::string_view::npos) continue;
    return std::stoll(std::string(f.substr(at + 4, 20)));
  }
}

// frame("b", 5) gives {"type":"bench","to":"b","payload":{"t":5}}.
std::string frame(const std::string& to, int64_t t) {
  return R"({"type":"bench","to":")" + to + R"(","payload":{"t":)" + std::to_string(t) + "}}";
}

// Two phases on the same pair of sockets: a windowed one-way stream from a to b for throughput,
// then sequential round trips for latency percentiles.
json relay(Socket& a, Socket& b, const std::string& idA, const std::string& idB, int n) {
  beast::flat_buffer bufA, bufB;
  // Throughput: a keeps up to kWindow envelopes on their way; b reads on its own thread.
  // (A sender that outruns its reader without bound is cut off by the coordinator.)
  constexpr int kWindow = 256;
  // Written only by the reader thread with release and read by the sender with acquire, giving the
  // count of frames b has taken.
  std::atomic<int> received{0};
  auto start = Clock::now();
  std::thread reader([&] {
    for (int i = 0; i < n; ++i) {
      (void)readBench(b, bufB);
      received.fetch_add(1, std::memory_order_release);
    }
  });
  for (int i = 0; i < n; ++i) {
    while (i - received.load(std::memory_order_acquire) >= kWindow) std::this_thread::yield();
    a.write(asio::buffer(frame(idB, nowNs())));
  }
  // Joining first means the elapsed time covers the arrival of all n frames, not only their
  // sending.
  reader.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Latency: one envelope at a time, there and back.
  std::vector<double> rtt;
  // At most 2000 round trips, each measured in microseconds from t0 to a's receipt of b's answer.
  int rounds = std::min(n, 2000);
  for (int i = 0; i < rounds; ++i) {
    int64_t t0 = nowNs();
    a.write(asio::buffer(frame(idB, t0)));
    (void)readBench(b, bufB);
    b.write(asio::buffer(frame(idA, t0)));
    (void)readBench(a, bufA);
    rtt.push_back(static_cast<double>(nowNs() - t0) / 1e3);
  }
  std::sort(rtt.begin(), rtt.end());
  // Percentiles are read from the sorted list: with 2000 rounds, p50 is element 1000 and p99
  // element 1980.
  return {
      {"envelopes_per_s", n / secs}, {"rtt_p50_us", rtt[rtt.size() / 2]}, {"rtt_p99_us", rtt[rtt.size() * 99 / 100]}};
}

// Reads the VmRSS line of /proc/PID/status; stol skips the spaces after the colon and stops before
// " kB". Gives 0 when the file or line is missing.
long rssKiB(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Takes one memory reading after a one-second pause, opens every socket, waits two seconds and
// reads again. E.g. 10000 KiB before, 30000 KiB after and 1000 sockets give 20000 * 1024 / 1000 =
// 20480 bytes per socket.
json idle(int port, int pid, const std::vector<std::string>& tokens) {
  asio::io_context ioc;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long before = rssKiB(pid);
  // The sockets stay in this vector so all are held open until both readings are taken.
  std::vector<std::unique_ptr<Socket>> sockets;
  beast::flat_buffer buf;
  for (size_t i = 0; i < tokens.size(); ++i) {
    sockets.push_back(open(ioc, port, tokens[i], i));
    // The coordinator greets each socket; the echo relay has nothing to say.
    if (!tokens[i].empty()) {
      buf.consume(buf.size());
      // Waiting for the greeting means the server has set this connection up before the next
      // socket opens.
      sockets.back()->read(buf);
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long after = rssKiB(pid);
  return {{"sockets", tokens.size()},
          {"rss_before_kib", before},
          {"rss_after_kib", after},
          {"bytes_per_socket", (after - before) * 1024.0 / static_cast<double>(tokens.size())}};
}

// The baseline: every text frame goes to every other open socket, unread.
class EchoRelay {
 public:
  // Listens on loopback only, on the given port.
  explicit EchoRelay(int port) : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {}
  // Blocks for good; the accept loop never ends.
  void run() {
    asio::co_spawn(ioc_, accept(), asio::detached);
    ioc_.run();
  }

 private:
  // Each accepted connection gets its own serve coroutine, so one slow peer does not stop
  // accepting.
  asio::awaitable<void> accept() {
    while (true) {
      auto sock = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(ioc_, serve(std::move(sock)), asio::detached);
    }
  }
  // Upgrades to WebSocket, joins peers_, then forwards every frame it reads to each other peer in
  // turn, awaiting each write; a read or write error leaves the loop through the catch, and the
  // socket leaves the list.
  asio::awaitable<void> serve(tcp::socket sock) {
    auto s = std::make_shared<Socket>(std::move(sock));
    co_await s->async_accept(asio::use_awaitable);
    s->text(true);
    // The list iterator stays valid while other peers are inserted or erased, so self can erase
    // exactly this entry at the end.
    auto self = peers_.insert(peers_.end(), s);
    beast::flat_buffer buf;
    try {
      while (true) {
        co_await s->async_read(buf, asio::use_awaitable);
        // The frame is copied out before the buffer is consumed, since the forwarding writes run
        // after that.
        std::string msg = beast::buffers_to_string(buf.data());
        buf.consume(buf.size());
        for (auto& p : peers_) {
          if (p != s) co_await p->async_write(asio::buffer(msg), asio::use_awaitable);
        }
      }
    } catch (...) {
    }
    peers_.erase(self);
  }

  // The hint of 1 matches the single thread that calls run(), on which every coroutine runs, so
  // peers_ is shared without a lock.
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_;
  std::list<std::shared_ptr<Socket>> peers_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) die("usage: see the file comment");
  asio::io_context ioc;
  const std::string& mode = a[0];
  if (mode == "echo-relay" && a.size() == 2) {
    EchoRelay(std::stoi(a[1])).run();
    return 0;
  }
  // The order matters: device a gets its token first, that token approves b, and only then does b
  // ask for its own; both sockets use index 0, so both come from 127.0.0.2.
  if (mode == "relay" && a.size() == 5) {
    int port = std::stoi(a[1]);
    Http h(ioc, port);
    std::string cookie = login(h, a[2], a[3]);
    Device da = registerDevice(h, cookie, "a"), db = registerDevice(h, cookie, "b");
    da.token = token(h, da);
    approve(h, da.token, db.id);
    db.token = token(h, db);
    auto sa = open(ioc, port, da.token, 0), sb = open(ioc, port, db.token, 0);
    std::cout << relay(*sa, *sb, da.id, db.id, std::stoi(a[4])).dump() << "\n";
    return 0;
  }
  if (mode == "relay-baseline" && a.size() == 3) {
    int port = std::stoi(a[1]);
    auto sa = open(ioc, port, "", 0), sb = open(ioc, port, "", 0);
    // The echo relay sends no greeting, so a pause stands in for knowing both sockets are in its
    // list; a frame sent earlier would miss b.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::cout << relay(*sa, *sb, "a", "b", std::stoi(a[2])).dump() << "\n";
    return 0;
  }
  if ((mode == "idle" || mode == "idle-baseline") && a.size() == 4) {
    int port = std::stoi(a[1]), pid = std::stoi(a[2]), count = std::stoi(a[3]);
    // Starts as count empty strings; idle-baseline keeps them empty, so open sends no
    // Authorization and idle waits for no greeting.
    std::vector<std::string> tokens(static_cast<size_t>(count));
    if (mode == "idle") {
      Http h(ioc, port);
      // Devices are spread over accounts of 25: count = 60 gives accounts bench0 to bench2 holding
      // devices 0-24, 25-49 and 50-59.
      constexpr int kPerAccount = 25;
      for (int acc = 0; acc * kPerAccount < count; ++acc) {
        std::string user = "bench" + std::to_string(acc);
        auto r = h.call(bhttp::verb::post, "/api/auth/register",
                        json{{"username", user}, {"password", "bench-password"}}.dump());
        if (r.result_int() != 201) die("sign up: " + r.body());
        std::string cookie = cookieOf(r);
        std::string first;
        for (int i = acc * kPerAccount; i < std::min(count, (acc + 1) * kPerAccount); ++i) {
          Device d = registerDevice(h, cookie, "d" + std::to_string(i));
          // The first device of each account gets its token unapproved; every later one is
          // approved with that first token before asking for its own.
          if (first.empty()) {
            d.token = token(h, d);
            first = d.token;
          } else {
            approve(h, first, d.id);
            d.token = token(h, d);
          }
          tokens[static_cast<size_t>(i)] = d.token;
        }
      }
    }
    std::cout << idle(port, pid, tokens).dump() << "\n";
    return 0;
  }
  if (mode == "tokens" && a.size() == 5) {
    int port = std::stoi(a[1]);
    double seconds = std::stod(a[4]);
    Http h(ioc, port);
    std::string cookie = login(h, a[2], a[3]);
    Device d = registerDevice(h, cookie, "t");
    // Rates divide by the measured elapsed time, which runs past until by the last iteration.
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    long tokens = 0;
    auto start = Clock::now();
    while (Clock::now() < until) {
      (void)token(h, d);
      ++tokens;
    }
    double tokenRate = tokens / std::chrono::duration<double>(Clock::now() - start).count();
    // Two plain answers of the same server stand for the two requests a token takes.
    until = Clock::now() + std::chrono::duration<double>(seconds);
    long pairs = 0;
    start = Clock::now();
    while (Clock::now() < until) {
      (void)h.call(bhttp::verb::get, "/api/nowhere", "");
      (void)h.call(bhttp::verb::get, "/api/nowhere", "");
      ++pairs;
    }
    double pairRate = pairs / std::chrono::duration<double>(Clock::now() - start).count();
    std::cout << json{{"tokens_per_s", tokenRate}, {"not_found_pairs_per_s", pairRate}}.dump() << "\n";
    return 0;
  }
  // Reached for an unknown mode or a wrong argument count of a known one.
  die("usage: see the file comment");
}
