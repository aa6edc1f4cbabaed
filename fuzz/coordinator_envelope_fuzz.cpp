// Frames as a connected device sends them, through the coordinator's hub to another
// device of the same account, and datagrams as the address service receives them. Every
// frame relayed must be valid JSON naming the real sender, and an envelope written back
// out must read as the one that came in.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/rawjson.hpp"
#include "coordinator/envelope.hpp"
#include "coordinator/hub.hpp"
#include "coordinator/service.hpp"
#include "coordinator/sqlite_store.hpp"
#include "coordinator/stun.hpp"

namespace {

using namespace tw::coordinator;

// Keeps what the hub sends to one device.
class Inbox final : public tw::http::WebSocket {
 public:
  bool Send(std::string text) override {
    frames.push_back(std::move(text));
    return true;
  }
  void Close(uint16_t, std::string) override { closed = true; }
  std::vector<std::string> frames;
  bool closed = false;
};

struct World {
  World() {
    store = OpenSqliteStore(":memory:").value();
    service = std::make_unique<Service>(*store, hub);
    hub.Attach(*service);
    auto account = store->CreateAccount("fuzz", "fuzz", "$2b$10$unused").value();
    Device d;
    d.accountId = account.id;
    d.kind = "node";
    d.name = "a";
    d.publicKey = "a";
    a = store->RegisterDevice(d).value();
    d.name = "b";
    d.publicKey = "b";
    b = store->RegisterDevice(d).value();
    (void)store->SetDeviceStatus(b.id, kActive);
  }
  std::unique_ptr<Store> store;
  Hub hub{HubLimits{.envelopesPerSecond = 1e9, .envelopeBurst = 1e9, .maxBadFrames = 1 << 30}};
  std::unique_ptr<Service> service;
  Device a, b;
};

void checkEnvelope(std::string_view frame) {
  auto e = ParseEnvelope(frame);
  if (!e) return;
  std::string out = RelayFrame(*e, "sender");
  if (!tw::rawjson::Validate(out)) std::abort();
  auto back = ParseEnvelope(out);
  if (!back || back->type != e->type || back->to != e->to || back->payload != e->payload) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkEnvelope(input);
  (void)StunAnswer(input, "[2001:db8::1]:9");

  auto inboxA = std::make_shared<Inbox>();
  auto inboxB = std::make_shared<Inbox>();
  auto sa = world.hub.NewSocket(world.a);
  auto sb = world.hub.NewSocket(world.b);
  sb->Open(inboxB);
  sa->Open(inboxA);
  // Each line is one frame from device a; a frame may also address b by its id.
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string frame(input.substr(start, end - start));
    size_t at = frame.find("@B");
    if (at != std::string::npos) frame.replace(at, 2, world.b.id);
    sa->Message(frame, true);
    start = end + 1;
  }
  sa->Closed();
  sb->Closed();
  for (const auto& f : inboxB->frames) {
    if (!tw::rawjson::Validate(f)) std::abort();
    auto e = ParseEnvelope(f);
    if (!e) std::abort();
    if (e->type != "welcome" && e->type != "device-online" && e->type != "device-offline") {
      auto members = tw::rawjson::ParseObject(f).value();
      std::string from;
      for (const auto& m : members) {
        if (m.key == "from") from = tw::rawjson::DecodeString(m.raw).value_or("");
      }
      if (from != world.a.id) std::abort();
    }
  }
  for (const auto& f : inboxA->frames) {
    if (!tw::rawjson::Validate(f)) std::abort();
  }
  return 0;
}
