#include "nodelink/service.hpp"

#include <nlohmann/json.hpp>

#include "devices/fingerprint.hpp"

namespace tw::nodelink {

std::string LinkStatusJSON(const LinkStatus& s) {
  std::string out = "{\"linked\":";
  out += s.linked ? "true" : "false";
  auto text = [&](const char* name, const std::string& value, bool omitEmpty) {
    if (omitEmpty && value.empty()) return;
    out += ",\"";
    out += name;
    out += "\":";
    out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  text("coordinatorUrl", s.coordinatorUrl, true);
  text("deviceId", s.deviceId, true);
  text("deviceName", s.deviceName, true);
  text("fingerprint", s.fingerprint, false);
  text("humanFingerprint", s.humanFingerprint, false);
  out += ",\"connection\":" + ConnectionStateJSON(s.connection) + "}";
  return out;
}

Service::Service(std::shared_ptr<LinkStore> repo, std::shared_ptr<const Identity> identity,
                 std::shared_ptr<ConnectionClock> clock)
    : repo_(std::move(repo)), identity_(std::move(identity)), clock_(std::move(clock)) {}

Service::~Service() {
  Disconnect();
  tasks_.Close();
}

Result<> Service::Start(const Context& ctx) {
  {
    MutexLock lock(mu_);
    root_ = ctx;
  }
  auto link = repo_->Get(ctx);
  if (!link) {
    if (Is(link.error(), ErrNotLinked)) return Ok();
    return Unexpected(link.error());
  }
  Connect(*link);
  return Ok();
}

void Service::Connect(const Link& link) {
  std::string base = link.coordinatorUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto client = std::make_shared<Client>(base, link.deviceId, identity_);
  auto conn = std::make_shared<Connection>(client, std::make_shared<EnvelopeQueue>(kOutboundCapacity), clock_, &tasks_);

  MutexLock lock(mu_);
  if (cancel_) cancel_();
  auto [ctx, cancel] = Context::WithCancel(root_ ? *root_ : Context::Background());
  client_ = client;
  conn_ = conn;
  cancel_ = cancel;
  if (envelopeHandler_) conn->OnEnvelope(envelopeHandler_);
  tasks_.Go([conn, ctx](std::stop_token) { conn->Run(ctx); });
}

void Service::Disconnect() {
  MutexLock lock(mu_);
  if (cancel_) cancel_();
  cancel_ = nullptr;
  client_.reset();
  conn_.reset();
}

void Service::OnEnvelope(Connection::Handler handler) {
  MutexLock lock(mu_);
  envelopeHandler_ = handler;
  if (conn_) conn_->OnEnvelope(std::move(handler));
}

std::shared_ptr<Connection> Service::connection() {
  MutexLock lock(mu_);
  return conn_;
}

Result<std::shared_ptr<Client>> Service::linkedClient() {
  MutexLock lock(mu_);
  if (!client_) return Unexpected(ErrNotLinked);
  return client_;
}

Result<> Service::SendEnvelope(const std::string& to, const std::string& type, const std::string& payload) {
  auto conn = connection();
  if (!conn) return Unexpected(ErrNotLinked);
  return conn->SendEnvelope(to, type, payload);
}

std::string Service::DeviceID() {
  MutexLock lock(mu_);
  return client_ ? client_->DeviceID() : "";
}

std::string Service::STUNAddr() {
  MutexLock lock(mu_);
  return client_ ? STUNAddrFor(client_->BaseURL()) : "";
}

std::vector<std::string> Service::OnlineContacts() {
  auto conn = connection();
  return conn ? conn->State().onlineContacts : std::vector<std::string>{};
}

Result<LinkStatus> Service::Status(const Context& ctx) {
  LinkStatus s;
  s.fingerprint = identity_->Fingerprint();
  s.humanFingerprint = devices::HumanFingerprint(s.fingerprint);
  auto link = repo_->Get(ctx);
  if (!link) {
    if (Is(link.error(), ErrNotLinked)) return s;
    return Unexpected(link.error());
  }
  s.linked = true;
  s.coordinatorUrl = link->coordinatorUrl;
  s.deviceId = link->deviceId;
  s.deviceName = link->deviceName;
  if (auto conn = connection()) s.connection = conn->State();
  return s;
}

Result<std::vector<DeviceSummary>> Service::Devices(const Context& ctx) {
  TW_ASSIGN_OR_RETURN(auto c, linkedClient());
  return c->ListDevices(ctx);
}
Result<> Service::Approve(const Context& ctx, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto c, linkedClient());
  return c->ApproveDevice(ctx, id);
}
Result<> Service::Revoke(const Context& ctx, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto c, linkedClient());
  return c->RevokeDevice(ctx, id);
}
Result<> Service::Forget(const Context& ctx, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto c, linkedClient());
  return c->DeleteDevice(ctx, id);
}
Result<std::vector<ContactSummary>> Service::Contacts(const Context& ctx) {
  TW_ASSIGN_OR_RETURN(auto c, linkedClient());
  return c->ListContacts(ctx);
}
Result<ContactSummary> Service::RequestContact(const Context& ctx, const std::string& username) {
  TW_ASSIGN_OR_RETURN(auto c, linkedClient());
  return c->RequestContact(ctx, username);
}
Result<> Service::AcceptContact(const Context& ctx, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto c, linkedClient());
  return c->AcceptContact(ctx, id);
}
Result<> Service::BlockContact(const Context& ctx, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto c, linkedClient());
  return c->BlockContact(ctx, id);
}
Result<> Service::UnblockContact(const Context& ctx, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto c, linkedClient());
  return c->UnblockContact(ctx, id);
}
Result<> Service::RemoveContact(const Context& ctx, const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto c, linkedClient());
  return c->RemoveContact(ctx, id);
}
Result<std::vector<ContactDevice>> Service::ContactDevices(const Context& ctx, const std::string& userId) {
  TW_ASSIGN_OR_RETURN(auto c, linkedClient());
  return c->ContactDevices(ctx, userId);
}

}  // namespace tw::nodelink
