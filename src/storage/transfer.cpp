#include "storage/transfer.hpp"

#include <curl/curl.h>

#include <strings.h>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace tw::storage {
namespace {

// The reader is this far behind when the download pauses.
constexpr size_t kHighWater = 1 << 20;
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kStallSeconds = 60;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

}  // namespace

struct Transfer::Impl {
  Context ctx = Context::Background();
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  std::string_view upload;
  size_t uploaded = 0;

  // The response head; reset by an interim (1xx) response.
  long status = 0;
  bool headDone = false;
  std::vector<std::pair<std::string, std::string>> headers;

  // Body bytes received and not yet read: buf[off..].
  std::string buf;
  size_t off = 0;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Impl() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headerList);
  }

  size_t pending() const { return buf.size() - off; }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Impl*>(self);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      t->headers.clear();
      t->headDone = false;
      size_t sp = line.find(' ');
      t->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
      if (t->status >= 200) t->headDone = true;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * n;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Impl*>(self);
    if (t->pending() >= kHighWater) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t->off == t->buf.size()) {
      t->buf.clear();
      t->off = 0;
    }
    t->buf.append(data, size * n);
    return size * n;
  }

  static size_t onRead(char* out, size_t size, size_t n, void* self) {
    auto* t = static_cast<Impl*>(self);
    size_t k = std::min(size * n, t->upload.size() - t->uploaded);
    std::memcpy(out, t->upload.data() + t->uploaded, k);
    t->uploaded += k;
    return k;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Impl*>(self)->ctx.Done() ? 1 : 0;
  }

  Error failure(CURLcode code) const {
    if (code == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) return ctx.Err().error();
    if (errbuf[0]) return Errorf("%s: %s", curl_easy_strerror(code), errbuf);
    return Error::New(curl_easy_strerror(code));
  }
};

Transfer::Transfer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transfer::~Transfer() = default;

Result<std::unique_ptr<Transfer>> Transfer::Start(const Context& ctx, const HttpCall& call) {
  globalInit();
  auto impl = std::make_unique<Impl>();
  Impl& t = *impl;
  t.ctx = ctx;
  t.upload = call.body;
  t.multi = curl_multi_init();
  t.easy = curl_easy_init();
  if (!t.multi || !t.easy) return Unexpected(Error::New("curl: cannot create a handle"));
  for (const std::string& h : call.headers) t.headerList = curl_slist_append(t.headerList, h.c_str());
  // Parts are sent at once: waiting for "100 Continue" only adds a round trip.
  t.headerList = curl_slist_append(t.headerList, "Expect:");

  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A proxy's answer to CONNECT must not pass for the server's head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  if (call.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(call.timeout.count()));
  if (!call.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, call.caFile.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  if (call.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (call.sendBody) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    if (call.method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  } else if (call.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  if (curl_multi_add_handle(t.multi, e) != CURLM_OK) return Unexpected(Error::New("curl: cannot start a transfer"));

  std::unique_ptr<Transfer> transfer(new Transfer(std::move(impl)));
  while (!transfer->impl_->headDone && !transfer->impl_->done) TW_TRY(transfer->step());
  Impl& s = *transfer->impl_;
  if (!s.headDone && s.result != CURLE_OK) return Unexpected(s.failure(s.result));
  if (!s.headDone) return Unexpected(Error::New("curl: the response ended before its head"));
  transfer->status_ = s.status;
  return transfer;
}

Result<> Transfer::step() {
  Impl& t = *impl_;
  TW_TRY(t.ctx.Err());
  if (t.paused) {
    t.paused = false;
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }
  int running = 0;
  CURLMcode mc = curl_multi_perform(t.multi, &running);
  if (mc != CURLM_OK) return Unexpected(Errorf("curl: %s", curl_multi_strerror(mc)));
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(t.multi, &left)) {
    if (m->msg == CURLMSG_DONE) {
      t.done = true;
      t.result = m->data.result;
    }
  }
  // Nothing to hand out yet: wait for the socket (or a timer of curl's) instead of spinning.
  if (!t.done && t.pending() == 0 && !t.paused) curl_multi_poll(t.multi, nullptr, 0, 200, nullptr);
  return Ok();
}

const std::vector<std::pair<std::string, std::string>>& Transfer::headers() const { return impl_->headers; }

std::string Transfer::Header(std::string_view name) const {
  for (const auto& [k, v] : impl_->headers) {
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return "";
}

Result<std::string> Transfer::Read(size_t max) {
  Impl& t = *impl_;
  while (t.pending() == 0 && !t.done) TW_TRY(step());
  if (t.pending() == 0) {
    if (t.result != CURLE_OK) return Unexpected(t.failure(t.result));
    return std::string();
  }
  size_t n = std::min(max, t.pending());
  std::string out = t.buf.substr(t.off, n);
  t.off += n;
  return out;
}

Result<std::string> Transfer::ReadAll(size_t limit) {
  std::string out;
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::string chunk, Read(64 * 1024));
    if (chunk.empty()) return out;
    if (out.size() + chunk.size() > limit) return Unexpected(Errorf("response body longer than %d bytes", limit));
    out += chunk;
  }
}

Result<HttpReply> Perform(const Context& ctx, const HttpCall& call, size_t maxBody) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<Transfer> t, Transfer::Start(ctx, call));
  HttpReply reply;
  reply.status = t->status();
  TW_ASSIGN_OR_RETURN(reply.body, t->ReadAll(maxBody));
  reply.headers = t->headers();
  return reply;
}

}  // namespace tw::storage
