/*
 * Blocking test helpers built on libcurl and plain loopback sockets. Fetch sets up one easy handle
 * per call: body bytes go through onBody into HttpResponse::body, header lines go through onHeader
 * into HttpResponse::headers, and the call then records either the status code or libcurl's error
 * text. ConnectLoopback, ReadUntil and RawExchange bypass libcurl, so a test can send arbitrary
 * bytes and read back whatever the server answers.
 */
#include "testing/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

namespace tw::testing {

// Scans in arrival order, so with duplicate names the earliest match wins; an absent header and an
// empty value both yield "".
std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

namespace {
size_t onBody(char* p, size_t size, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, size * n);
  return size * n;
}
size_t onHeader(char* p, size_t size, size_t n, void* ud) {
  auto* r = static_cast<HttpResponse*>(ud);
  std::string line(p, size * n);
  // libcurl hands over one header line at a time, CRLF included. A status line starting with
  // "HTTP/" opens a fresh header block, so only the final response's headers remain.
  if (line.rfind("HTTP/", 0) == 0) r->headers.clear();  // a new response (after 100 or a redirect)
  // Lines without a colon, such as the status line and the blank terminator, are skipped. The name
  // keeps its case and spacing, and only the value is trimmed: "Content-Type:  text/plain\r\n"
  // gives the value "text/plain".
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    r->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * n;
}
}  // namespace

HttpResponse Fetch(const HttpRequest& req) {
  HttpResponse out;
  CURL* c = curl_easy_init();
  curl_slist* hs = nullptr;
  for (const auto& h : req.headers) hs = curl_slist_append(hs, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  // NOBODY keeps curl from waiting for a body that a HEAD response never carries.
  if (req.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // hasBody lets a test send an explicitly empty body. The size is given separately, so a body
  // containing NUL bytes is sent whole.
  if (req.hasBody || !req.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &out);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  // Ignores any proxy configured in the environment, so loopback requests reach the server
  // directly.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  CURLcode rc = curl_easy_perform(c);
  // On a transport failure status stays 0, which is how callers tell failure apart from an HTTP
  // answer.
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    out.status = static_cast<int>(status);
  } else {
    out.error = curl_easy_strerror(rc);
  }
  curl_slist_free_all(hs);
  curl_easy_cleanup(c);
  return out;
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string ReadUntil(int fd, const std::string& text) {
  std::string got;
  char buf[4096];
  // With this receive timeout, recv returns an error after 5 s without data, which ends the loop
  // through n <= 0; the option stays set on fd afterwards.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Searches the whole accumulated buffer, so text that arrives split across two reads is still
  // found.
  while (got.find(text) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The remaining time is recomputed each round, so timeout bounds the whole exchange rather
    // than each read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A poll timeout (0) or a poll error ends reading and returns what has arrived so far.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace tw::testing
