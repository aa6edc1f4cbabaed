/*
 * Talks to the coordinator over HTTP with libcurl. Register signs in with a password and registers
 * this machine's public key, using one handle so the sign-in cookie reaches the second request.
 * Client authenticates as a device through a challenge and a signed nonce, and caches the bearer
 * token under mu_ until shortly before it expires. After a key rejection it drops the token and
 * retries once. Every answer goes through internal::Decode, which turns an error status into a
 * typed or descriptive error, and JSON lists map into summaries whose missing members become empty
 * values.
 */
#include "nodelink/client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/percent_encoding.hpp"
#include "base/utf8.hpp"

namespace tw::nodelink {

namespace {

using nlohmann::json;

// A limit on the whole transfer, set on every exchange.
constexpr long kTimeoutSeconds = 30;
// Decode reads only this many leading bytes of an error body.
constexpr size_t kErrorBodyCap = 8192;
// A cached token counts as expired this long before its expiresAt.
constexpr auto kTokenMargin = std::chrono::seconds(60);

// Owns one curl handle. libcurl's global init runs once per process before the first handle. h is
// null when init fails, which exchange checks. Copying is deleted so each handle is cleaned up
// only once.
struct Easy {
  Easy() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    h = curl_easy_init();
  }
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  CURL* h;
};

struct Answer {
  long status = 0;
  std::string body;
};

// Returning the full byte count tells curl that everything was taken. Any smaller number would
// make it stop the transfer with a write error.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A nonzero return aborts the transfer. curl then reports CURLE_ABORTED_BY_CALLBACK, which
// exchange turns into the context's own error.
int progress(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(ctx)->Done() ? 1 : 0;
}

// One exchange on `easy` (whose cookie engine, when switched on, carries over).
Result<Answer> exchange(const Context& ctx, Easy& easy, const char* method, const std::string& url,
                        const std::vector<std::string>& headers, const std::string* body) {
  if (!easy.h) return Unexpected(Error::New("coordinator: cannot make an HTTP client"));
  // A context that is already done fails before any request is sent.
  TW_TRY(ctx.Err());
  CURL* h = easy.h;
  Answer a;
  // The header list must stay alive until perform returns, and it is freed right after.
  curl_slist* list = nullptr;
  for (const auto& hd : headers) list = curl_slist_append(list, hd.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTimeoutSeconds);
  // Stops libcurl from using signals for its timeouts, which matters when transfers run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  // Progress reporting must be switched on for the xferinfo callback to run, and that callback is
  // how cancellation reaches a running transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);
  if (body) {
    // POSTFIELDS points at the caller's string without copying it, so the body must stay unchanged
    // until perform returns. The explicit size means the length is never taken from a terminating
    // NUL.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    // Clears post data that an earlier exchange on the same handle may have left, and switches the
    // handle back to GET before the method is set again.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  }
  CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(list);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Unexpected(ctx.Err().error());
  if (rc != CURLE_OK) return Unexpected(Errorf("%s %s: %s", method, url, curl_easy_strerror(rc)));
  // HTTP error statuses are not curl failures. The status is read here, and Decode judges it.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  return a;
}

// An id as one path segment: it can name no other route, query or dot segment.
std::string segment(const std::string& id) {
  std::string s = PercentEncode(id);
  // A dot passes through percent-encoding, so a bare "." or ".." would be resolved to the current
  // or parent path. Spelling it with %2E keeps it a literal id.
  if (s == "." || s == "..") return s == "." ? "%2E" : "%2E%2E";
  return s;
}

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

Result<std::string> postJSON(const Context& ctx, Easy& easy, const std::string& url, const json& body) {
  std::string text = body.dump();  // plain json: members in ascending key order
  TW_ASSIGN_OR_RETURN(
      Answer a,
      exchange(ctx, easy, "POST", url, {"Content-Type: application/json", "X-Requested-With: XMLHttpRequest"}, &text));
  return internal::Decode(a.status, a.body);
}

// Empty when the key is missing or its value is not a string.
std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Time{} when the member is missing or does not parse.
Time time(const json& j, const char* key) { return ParseTime(text(j, key)).value_or(Time{}); }

Result<json> parse(const std::string& body) {
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) return Unexpected(Error::New("coordinator: the answer is not JSON"));
  return j;
}

DeviceSummary deviceFrom(const json& j) {
  DeviceSummary d;
  d.id = text(j, "id");
  d.name = text(j, "name");
  d.publicKey = text(j, "publicKey");
  d.kind = text(j, "kind");
  d.syncAddress = text(j, "syncAddress");
  d.status = text(j, "status");
  d.fingerprint = text(j, "fingerprint");
  d.online = j.value("online", false);
  // lastSeenAt is assigned only when it parses, so otherwise it keeps its default. createdAt falls
  // back to Time{} instead.
  if (auto t = ParseTime(text(j, "lastSeenAt"))) d.lastSeenAt = *t;
  d.createdAt = time(j, "createdAt");
  return d;
}

ContactSummary contactFrom(const json& j) {
  ContactSummary c;
  c.id = text(j, "id");
  c.userId = text(j, "userId");
  c.username = text(j, "username");
  c.displayName = text(j, "displayName");
  c.status = text(j, "status");
  c.direction = text(j, "direction");
  c.blockedByMe = j.value("blockedByMe", false);
  c.createdAt = time(j, "createdAt");
  c.updatedAt = time(j, "updatedAt");
  return c;
}

ContactDevice contactDeviceFrom(const json& j) {
  ContactDevice d;
  d.id = text(j, "id");
  d.name = text(j, "name");
  d.publicKey = text(j, "publicKey");
  d.fingerprint = text(j, "fingerprint");
  d.online = j.value("online", false);
  return d;
}

template <class T, class F>
Result<std::vector<T>> listFrom(const std::string& body, F from) {
  TW_ASSIGN_OR_RETURN(json j, parse(body));
  std::vector<T> out;
  if (!j.is_array()) return out;
  for (const auto& item : j) {
    if (item.is_object()) out.push_back(from(item));
  }
  return out;
}

}  // namespace

namespace internal {

// Statuses below 400 pass the body through unchanged. For errors, the error and status words come
// from a JSON head; if there is no error text, the trimmed raw head is the message. The status
// words are checked before 401, so pending or revoked wins even on a 401. For example, 503 with
// {"error":"busy"} gives "coordinator returned 503: busy".
Result<std::string> Decode(long status, const std::string& body) {
  if (status < 400) return body;
  // When the body is longer than the cap, the cut-off JSON does not parse, so the message is the
  // trimmed raw text.
  std::string head = body.substr(0, kErrorBodyCap);
  std::string message, word;
  json j = json::parse(head, nullptr, false);
  if (j.is_object()) {
    message = text(j, "error");
    word = text(j, "status");
  }
  if (message.empty()) message = std::string(utf8::TrimSpace(head));
  if (word == "pending") return Unexpected(ErrWaitingForApproval);
  if (word == "revoked") return Unexpected(ErrRevoked);
  // Wraps ErrKeyRejected so that call can recognise this case and retry with a fresh token.
  if (status == 401) return Unexpected(Errorf("%w: %s", Error(ErrKeyRejected), message));
  return Unexpected(Errorf("coordinator returned %d: %s", static_cast<int>(status), message));
}

}  // namespace internal

Result<Registration> Register(const Context& ctx, const std::string& baseURL, const std::string& username,
                              const std::string& password, const Identity& identity, const std::string& deviceName) {
  std::string base = trimSlashes(baseURL);
  Easy easy;
  curl_easy_setopt(easy.h, CURLOPT_COOKIEFILE, "");  // the sign-in cookie goes along
  // Each step's failure is wrapped with the step's name: signing in or registering.
  auto signedIn = postJSON(ctx, easy, base + "/api/auth/login", json{{"username", username}, {"password", password}});
  if (!signedIn) return Unexpected(Errorf("sign in to the coordinator: %w", signedIn.error()));
  auto registered =
      postJSON(ctx, easy, base + "/api/devices", json{{"name", deviceName}, {"publicKey", identity.PublicKeyBase64()}});
  if (!registered) return Unexpected(Errorf("register this machine: %w", registered.error()));
  auto j = parse(*registered);
  if (!j) return Unexpected(Errorf("register this machine: %w", j.error()));
  // id and status are empty when the answer lacks them.
  return Registration{text(*j, "id"), text(*j, "status")};
}

std::string STUNAddrFor(const std::string& baseURL) {
  CURLU* u = curl_url();
  std::string host;
  if (curl_url_set(u, CURLUPART_URL, baseURL.c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
      host = h;
      curl_free(h);
    }
  }
  curl_url_cleanup(u);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return "";
  const char* env = std::getenv("COORDINATOR_STUN_PORT");
  // 8081 unless COORDINATOR_STUN_PORT is set and not empty. The URL's own port is never used.
  std::string port = env && *env ? env : "8081";
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

Client::Client(const std::string& baseURL, std::string deviceId, std::shared_ptr<const Identity> identity, Clock clock)
    : baseURL_(trimSlashes(baseURL)),
      deviceId_(std::move(deviceId)),
      identity_(std::move(identity)),
      clock_(std::move(clock)) {}

Result<std::string> Client::Token(const Context& ctx) {
  {
    MutexLock lock(mu_);
    // The cached token is reused only while the clock is before expires_ minus 60 seconds. An
    // empty token always takes the slow path.
    if (!token_.empty() && clock_() < expires_ - kTokenMargin) return token_;
  }
  // mu_ is not held across the exchanges, so concurrent callers may each fetch a token; the one
  // stored last is kept.
  Easy easy;
  TW_ASSIGN_OR_RETURN(std::string challenge,
                      postJSON(ctx, easy, baseURL_ + "/api/auth/device/challenge", json{{"deviceId", deviceId_}}));
  TW_ASSIGN_OR_RETURN(json c, parse(challenge));
  std::string nonce = text(c, "nonce");
  // The signed text joins a fixed prefix, the device id and the nonce with colons, so a signature
  // works for only one device and one challenge.
  TW_ASSIGN_OR_RETURN(std::string signature, identity_->Sign("tarnwick/device-auth/v1:" + deviceId_ + ":" + nonce));
  TW_ASSIGN_OR_RETURN(std::string verified,
                      postJSON(ctx, easy, baseURL_ + "/api/auth/device/verify",
                               json{{"deviceId", deviceId_}, {"nonce", nonce}, {"signature", signature}}));
  TW_ASSIGN_OR_RETURN(json v, parse(verified));
  MutexLock lock(mu_);
  // A missing token is stored as empty, so the next call fetches one again.
  token_ = text(v, "token");
  expires_ = time(v, "expiresAt");
  return token_;
}

void Client::ForgetToken() {
  MutexLock lock(mu_);
  token_.clear();
  expires_ = Time{};
}

Result<std::string> Client::callOnce(const Context& ctx, const char* method, const std::string& path,
                                     const std::string* body) {
  TW_ASSIGN_OR_RETURN(std::string token, Token(ctx));
  std::vector<std::string> headers{"Authorization: Bearer " + token};
  if (body) headers.push_back("Content-Type: application/json");
  // A fresh handle for each call, so no cookies carry between calls; the bearer header alone
  // authenticates.
  Easy easy;
  TW_ASSIGN_OR_RETURN(Answer a, exchange(ctx, easy, method, baseURL_ + path, headers, body));
  return internal::Decode(a.status, a.body);
}

Result<std::string> Client::call(const Context& ctx, const char* method, const std::string& path,
                                 const std::string* body) {
  auto first = callOnce(ctx, method, path, body);
  // Retries once, and only after ErrKeyRejected, with the cached token dropped so Token runs a new
  // challenge. The second result is returned whatever it is.
  if (first || !Is(first.error(), ErrKeyRejected)) return first;
  ForgetToken();
  return callOnce(ctx, method, path, body);
}

Result<std::vector<DeviceSummary>> Client::ListDevices(const Context& ctx) {
  TW_ASSIGN_OR_RETURN(std::string body, call(ctx, "GET", "/api/devices", nullptr));
  return listFrom<DeviceSummary>(body, deviceFrom);
}

Result<> Client::ApproveDevice(const Context& ctx, const std::string& id) {
  // The answer body is discarded. segment keeps the id inside one path segment, as in every route
  // below that takes an id.
  TW_TRY(call(ctx, "POST", "/api/devices/" + segment(id) + "/approve", nullptr));
  return Ok();
}
Result<> Client::RevokeDevice(const Context& ctx, const std::string& id) {
  TW_TRY(call(ctx, "POST", "/api/devices/" + segment(id) + "/revoke", nullptr));
  return Ok();
}
Result<> Client::DeleteDevice(const Context& ctx, const std::string& id) {
  TW_TRY(call(ctx, "DELETE", "/api/devices/" + segment(id), nullptr));
  return Ok();
}

Result<std::vector<ContactSummary>> Client::ListContacts(const Context& ctx) {
  TW_ASSIGN_OR_RETURN(std::string body, call(ctx, "GET", "/api/contacts", nullptr));
  return listFrom<ContactSummary>(body, contactFrom);
}

Result<ContactSummary> Client::RequestContact(const Context& ctx, const std::string& username) {
  std::string body = json{{"username", username}}.dump();
  TW_ASSIGN_OR_RETURN(std::string answer, call(ctx, "POST", "/api/contacts", &body));
  // The answer is parsed as one contact, with missing members left empty.
  TW_ASSIGN_OR_RETURN(json j, parse(answer));
  return contactFrom(j);
}

Result<> Client::AcceptContact(const Context& ctx, const std::string& id) {
  TW_TRY(call(ctx, "POST", "/api/contacts/" + segment(id) + "/accept", nullptr));
  return Ok();
}
Result<> Client::BlockContact(const Context& ctx, const std::string& id) {
  TW_TRY(call(ctx, "POST", "/api/contacts/" + segment(id) + "/block", nullptr));
  return Ok();
}
Result<> Client::UnblockContact(const Context& ctx, const std::string& id) {
  TW_TRY(call(ctx, "POST", "/api/contacts/" + segment(id) + "/unblock", nullptr));
  return Ok();
}
Result<> Client::RemoveContact(const Context& ctx, const std::string& id) {
  TW_TRY(call(ctx, "DELETE", "/api/contacts/" + segment(id), nullptr));
  return Ok();
}

Result<std::vector<ContactDevice>> Client::ContactDevices(const Context& ctx, const std::string& userId) {
  // The user id is placed as a single path segment, the same way as the other ids.
  TW_ASSIGN_OR_RETURN(std::string body, call(ctx, "GET", "/api/contacts/" + segment(userId) + "/devices", nullptr));
  return listFrom<ContactDevice>(body, contactDeviceFrom);
}

}  // namespace tw::nodelink
