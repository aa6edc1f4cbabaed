/*
 * Runs QUIC connections between devices over one UDP socket, with ngtcp2 for the transport and
 * GnuTLS for a TLS 1.3 handshake in which each side presents an Ed25519 certificate. A single I/O
 * thread, Endpoint::Impl::run, owns the socket, every ngtcp2 connection and the connection-id
 * table. Other threads reach it by posting closures and ringing an eventfd. ConnImpl and
 * StreamImpl block on their connection's mutex and condition variable for state the ngtcp2
 * callbacks fill in, and queue their work for the I/O thread. Each loop round runs posted
 * commands, reads datagrams, handles timers and writes packets in batches.
 */
#include "nodesync/endpoint.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/log.hpp"
#include "base/random.hpp"
#include "devices/fingerprint.hpp"
#include "nodesync/wait.hpp"

namespace tw::nodesync {
namespace {

using namespace std::chrono_literals;

// Connection ids this endpoint issues are 16 random bytes. onDatagram decodes incoming ids with
// the same length, so the two must agree.
constexpr size_t kCidLen = 16;
constexpr uint64_t kMiB = 1 << 20;
// Each stream, and the connection as a whole, starts with 4 MiB of receive credit. setLimits lets
// ngtcp2 grow a stream's window up to 64 MiB and the connection's up to 128 MiB.
constexpr uint64_t kInitialWindow = 4 * kMiB;
constexpr uint64_t kMaxStreamWindow = 64 * kMiB;
constexpr uint64_t kMaxWindow = 128 * kMiB;
// Bytes a writer may have queued on one stream and not yet acknowledged.
constexpr uint64_t kSendBuffer = 4 * kMiB;
// Consumed bytes are returned to the sender's credit in batches; a batch is well below
// the initial window, so a sender is never left waiting on credit a reader has freed.
constexpr uint64_t kCreditBatch = 1 * kMiB;
// The peer may hold this many bidirectional streams open at once. stream_close gives one back each
// time a peer-opened stream ends.
constexpr uint64_t kMaxIncomingStreams = 100;
constexpr ngtcp2_duration kIdleTimeout = 60 * NGTCP2_SECONDS;
// Keep-alives every 15 s keep an idle but working connection well inside the 60 s idle timeout.
constexpr ngtcp2_duration kKeepAlive = 15 * NGTCP2_SECONDS;
constexpr ngtcp2_duration kHandshakeTimeout = 30 * NGTCP2_SECONDS;
// Once this many connections exist, acceptInitial ignores new Initial packets.
constexpr size_t kMaxConnections = 256;
// How long packets for a connection that ended are dropped rather than taken for a new
// connection's first packets (retransmitted Initials still in flight).
constexpr ngtcp2_duration kClosedMemory = 5 * NGTCP2_SECONDS;
constexpr size_t kAcceptBacklog = 64;
// Caps on one connection's packets per round and on datagrams per socket read. One busy peer
// cannot hold up the loop; hitting the packet cap sets morePending, so the next round does not
// wait.
constexpr int kPacketsPerRound = 128;
constexpr int kDatagramsPerRound = 256;
constexpr size_t kMaxPacket = 1500;
// A batch handed to the kernel in one call: equal-sized segments (the last may be
// shorter) whose total stays within one UDP datagram's length.
constexpr size_t kMaxBatchSegments = 64;
constexpr size_t kMaxBatchBytes = 64000;
// Large enough for the largest UDP datagram, including several joined by receive offload.
constexpr size_t kMaxDatagram = 65536;
// Allows only TLS 1.3, the three AEAD ciphers listed and Ed25519 signatures, so a peer certificate
// with another key type fails the handshake. Compatibility mode is disabled, as QUIC does not
// allow it.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-SIGN-ALL:+SIGN-EDDSA-ED25519:%DISABLE_TLS13_COMPAT_MODE";

// ngtcp2 timestamps are in nanoseconds. steady_clock keeps them monotonic across wall-clock
// changes.
ngtcp2_tstamp now() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Raw id bytes become the key of the routing maps. The length is part of the string, so ids
// containing NUL bytes stay distinct.
std::string cidKey(const uint8_t* data, size_t len) { return std::string(reinterpret_cast<const char*>(data), len); }

void fillRandom(uint8_t* dest, size_t len) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, dest, len) != 0) {
    // Connection ids, stateless reset tokens and ngtcp2's own randomness all come from here, so a
    // failure stops the process rather than continuing.
    log::Fatalf("nodesync: random source failed");
  }
}

ngtcp2_cid randomCid() {
  ngtcp2_cid cid;
  cid.datalen = kCidLen;
  fillRandom(cid.data, kCidLen);
  return cid;
}

std::string shortFingerprint(std::string_view key) { return devices::HumanFingerprint(devices::Fingerprint(key)); }

// The Ed25519 key of the first certificate the peer presented.
Result<std::string> peerKeyOf(gnutls_session_t session) {
  // Only the first certificate is read. Its raw 32-byte Ed25519 public key is what GnuTLS returns
  // as the x coordinate of the EdDSA key.
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
  if (certs == nullptr || n == 0) return Unexpected(Error::New("peer sent no certificate"));
  gnutls_x509_crt_t crt;
  if (gnutls_x509_crt_init(&crt) < 0) return Unexpected(Error::New("peer certificate is unreadable"));
  // The guard deinitialises the certificate on every return path below.
  struct Free {
    gnutls_x509_crt_t c;
    ~Free() { gnutls_x509_crt_deinit(c); }
  } freeCrt{crt};
  int rv = gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER);
  if (rv < 0) {
    Error cause = Error::New(gnutls_strerror(rv));
    return Unexpected(Errorf("peer certificate is unreadable: %w", cause));
  }
  int algo = gnutls_x509_crt_get_pk_algorithm(crt, nullptr);
  if (algo != GNUTLS_PK_EDDSA_ED25519) {
    const char* name = algo < 0 ? nullptr : gnutls_pk_get_name(static_cast<gnutls_pk_algorithm_t>(algo));
    return Unexpected(Errorf("peer certificate holds a %T, want an Ed25519 key", name ? name : "unknown key"));
  }
  gnutls_ecc_curve_t curve;
  gnutls_datum_t x{}, y{};
  rv = gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y);
  if (rv < 0) {
    Error cause = Error::New(gnutls_strerror(rv));
    return Unexpected(Errorf("peer certificate is unreadable: %w", cause));
  }
  std::string key(reinterpret_cast<const char*>(x.data), x.size);
  // Both datums are released after the copy; y is released the same way even though only x is
  // used.
  gnutls_free(x.data);
  gnutls_free(y.data);
  // Anything but 32 bytes is refused, keeping PeerKey() at the length Conn documents.
  if (key.size() != 32) return Unexpected(Error::New("peer certificate is unreadable: malformed Ed25519 key"));
  return key;
}

// Stream state shared by the I/O thread and the stream's users; guarded by its
// connection's mutex.
struct StreamState {
  // One StreamState is shared by the I/O thread's callbacks and by the StreamImpl handed to
  // callers. It outlives its removal from streams_ for as long as a StreamImpl holds it.
  explicit StreamState(int64_t i) : id(i) {}
  const int64_t id;
  // Sending: chunks hold bytes [chunksBase, end); [chunksBase, sent) are with QUIC and kept
  // until acknowledged.
  std::deque<std::string> chunks;
  uint64_t chunksBase = 0;
  uint64_t sent = 0;
  // end minus chunksBase is the queued and unacknowledged byte count that Write keeps under
  // kSendBuffer. For example, chunks "abc" and "de" from base 0 give end 5; an acknowledgement up
  // to 3 drops "abc" and moves chunksBase to 3.
  uint64_t end = 0;
  // finRequested is set by CloseWrite. finSent is set only once a packet carried the FIN with sent
  // equal to end.
  bool finRequested = false;
  bool finSent = false;
  bool writeShut = false;  // the peer asked us to stop sending
  // Receiving.
  std::deque<std::string> recv;
  size_t recvHead = 0;    // bytes of recv.front() already read
  // Per-stream credit owed to the peer. flushCredit hands it to ngtcp2 and zeroes it.
  uint64_t consumed = 0;  // read and not yet returned to the peer as credit
  bool finReceived = false;
  bool reset = false;       // by the peer, or the connection ended before the end of data
  bool localReset = false;  // by us
  // Set by our Close when it stops reading early. Data arriving for the stream after that is
  // discarded and credited at once.
  bool readShut = false;
};

// One pending OpenStream call, shared between the waiting caller and processOpens. done is set
// under the mutex once stream or error is filled in. abandoned marks a caller that gave up, so the
// request is skipped or its new stream shut.
struct OpenRequest {
  bool done = false;
  bool abandoned = false;
  std::shared_ptr<StreamState> stream;
  std::optional<Error> error;
};

}  // namespace

class ConnImpl;

struct Endpoint::Impl : std::enable_shared_from_this<Endpoint::Impl> {
  ~Impl();
  // False once the endpoint is closing (the command is dropped).
  bool post(std::function<void(Impl&)> fn);
  void ring();
  void run();
  void readDatagrams();
  void onDatagram(const uint8_t* data, size_t len, const Addr& from);
  void acceptInitial(const uint8_t* data, size_t len, const Addr& from, const ngtcp2_version_cid& vc);
  void send(const uint8_t* data, size_t len, const ngtcp2_addr& to);
  // Sends packets of `segment` bytes each (the last may be shorter) laid end to end: one
  // call with segmentation offload where the socket allows it, else one per packet.
  void sendBatch(const uint8_t* data, size_t len, size_t segment, const Addr& to);
  void sendTo(std::string_view data, const Addr& to);

  // Set at construction.
  Options opts;
  int fd = -1;
  // AF_INET6 for the dual-stack socket Open tries first, AF_INET when only an IPv4 socket could be
  // made. Destinations are converted to it with Addr::For.
  int family = AF_INET6;
  int epfd = -1;
  int evfd = -1;
  uint16_t port = 0;
  Addr local;
  std::thread io;
  // Holds server connections whose handshake completed until Accept takes them. At most 64 wait; a
  // full mailbox fails the handshake.
  const std::shared_ptr<Mailbox<std::shared_ptr<ConnImpl>>> accepted =
      std::make_shared<Mailbox<std::shared_ptr<ConnImpl>>>(kAcceptBacklog);

  Mutex mu;
  // Closures posted from other threads. They are swapped out and run at the start of each loop
  // round.
  std::vector<std::function<void(Impl&)>> commands GUARDED_BY(mu);
  bool stopping GUARDED_BY(mu) = false;
  // Makes Close idempotent: only the first call sets stopping, rings and joins the thread.
  bool joined GUARDED_BY(mu) = false;

  Mutex listenMu;
  // Kept behind a shared pointer so acceptInitial can copy it under listenMu and call it without
  // the lock. Null means not listening.
  std::shared_ptr<const Authorizer> authorize GUARDED_BY(listenMu);
  std::function<void(const Error&)> rejected GUARDED_BY(listenMu);

  // I/O thread only.
  std::unordered_map<std::string, std::shared_ptr<ConnImpl>> byCid;
  std::unordered_map<std::string, ngtcp2_tstamp> closedCids;  // connection id → when to forget it
  std::set<std::shared_ptr<ConnImpl>> conns;
  // Set when a connection hit the per-round packet cap, so the next epoll_wait does not block.
  bool morePending = false;
  // Segmentation offload: cleared for good when the kernel refuses to segment.
  bool gso = false;
  std::vector<uint8_t> batch;  // packets of the batch being built; allocated on first use
};

class StreamImpl : public Stream {
 public:
  StreamImpl(std::shared_ptr<ConnImpl> conn, std::shared_ptr<StreamState> s)
      : conn_(std::move(conn)), s_(std::move(s)) {}
  ~StreamImpl() override;
  Result<size_t> Read(const Context& ctx, std::span<char> buf) override;
  Result<> Write(const Context& ctx, std::string_view data) override;
  Result<> CloseWrite() override;
  void Reset(uint64_t code) override;
  Result<> Close() override;
  int64_t ID() const override { return s_->id; }

 private:
  const std::shared_ptr<ConnImpl> conn_;
  const std::shared_ptr<StreamState> s_;
};

// One connection. Fields marked "I/O" are touched only on the endpoint's I/O thread; the
// rest are guarded by mu (of Waitable).
class ConnImpl : public Waitable, public Conn, public std::enable_shared_from_this<ConnImpl> {
 public:
  // Each connection owns a cancellable context that terminate cancels. expectedKey_ is empty for
  // server connections, which authorise through authorize_ instead.
  ConnImpl(std::weak_ptr<Endpoint::Impl> ep, bool server, std::string expectedKey)
      : ep_(std::move(ep)), server_(server), expectedKey_(std::move(expectedKey)) {
    auto [c, cancel] = tw::Context::WithCancel(tw::Context::Background());
    ctx_ = c;
    cancel_ = cancel;
  }
  // Frees the ngtcp2 and GnuTLS objects if terminate has not already done so.
  ~ConnImpl() override { freeIO(); }

  // Conn
  Result<std::shared_ptr<Stream>> AcceptStream(const tw::Context& ctx) override;
  Result<> Close() override;
  tw::Context Context() const override { return ctx_; }
  Result<std::shared_ptr<Stream>> OpenStream(const tw::Context& ctx) override;
  // Written on the I/O thread during the handshake, before the connection is handed out.
  std::string PeerKey() const override { return peerKeyIO_; }
  std::string RemoteAddr() const override { return remoteText_; }

  // Any thread.
  Result<> setupTLS(const devices::TLSCertificate& cert, const std::string& serverName);
  void post(std::function<void(ConnImpl&)> fn);
  void wake();
  void postCredit() REQUIRES(mu);
  Result<> waitEstablished(const tw::Context& ctx);

  // I/O thread.
  Result<> startClient(Endpoint::Impl& io, const Addr& to);
  Result<> startServer(Endpoint::Impl& io, const Addr& from, const ngtcp2_pkt_hd& hd, Endpoint::Authorizer authorize);
  void readPacket(const uint8_t* data, size_t len, const Addr& from);
  void handleExpiry();
  // Writes what is pending; true when it stopped with more to write.
  bool writePackets();
  void processOpens();
  void flushCredit();
  void closeWith(const ngtcp2_ccerr& ccerr, Error why);
  void terminate(Error why);
  ngtcp2_tstamp expiry() const { return qc_ ? ngtcp2_conn_get_expiry(qc_) : UINT64_MAX; }
  bool alive() const { return qc_ != nullptr && !terminated_; }
  ngtcp2_conn* qc() const { return qc_; }

  // ngtcp2 and GnuTLS callbacks.
  static int verifyPeer(gnutls_session_t session);
  static ngtcp2_callbacks callbacks(bool server);

 private:
  friend class StreamImpl;
  // Returns null for ids not in streams_, including streams already ended by stream_close or
  // terminate. Callers treat null as nothing to do.
  std::shared_ptr<StreamState> streamLocked(int64_t id) REQUIRES(mu) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second;
  }
  Error peerCloseError();
  void registerCid(const uint8_t* data, size_t len);
  void freeIO();
  ngtcp2_path pathTo(const Addr& remote);

  // Set at construction.
  const std::weak_ptr<Endpoint::Impl> ep_;
  const bool server_;
  const std::string expectedKey_;
  tw::Context ctx_ = tw::Context::Background();
  std::function<void()> cancel_;
  std::string remoteText_;  // set before the connection is shared

  // I/O.
  Endpoint::Impl* io_ = nullptr;
  ngtcp2_conn* qc_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  gnutls_certificate_credentials_t cred_ = nullptr;
  ngtcp2_crypto_conn_ref ref_{};
  Addr remote_;
  std::vector<std::string> cids_;
  Endpoint::Authorizer authorize_;
  std::optional<Error> authError_;
  std::string peerKeyIO_;
  // The writer resumes at the stream after the one it last served, so one busy stream cannot take
  // every packet.
  int64_t nextStream_ = 0;  // round-robin position of the writer
  bool terminated_ = false;

  // Guarded by mu.
  std::map<int64_t, std::shared_ptr<StreamState>> streams_ GUARDED_BY(mu);
  std::deque<std::shared_ptr<StreamState>> incoming_ GUARDED_BY(mu);
  std::deque<std::shared_ptr<OpenRequest>> opens_ GUARDED_BY(mu);
  bool established_ GUARDED_BY(mu) = false;
  bool closed_ GUARDED_BY(mu) = false;
  std::optional<Error> closeError_ GUARDED_BY(mu);
  uint64_t creditPending_ GUARDED_BY(mu) = 0;
  bool creditPosted_ GUARDED_BY(mu) = false;
};

// ---- ConnImpl: set-up -------------------------------------------------------------------

Result<> ConnImpl::setupTLS(const devices::TLSCertificate& cert, const std::string& serverName) {
  auto fail = [](const char* what, int rv) {
    return Unexpected(Error::New(Sprintf("tls: %s: %s", what, gnutls_strerror(rv))));
  };
  int rv = gnutls_certificate_allocate_credentials(&cred_);
  if (rv < 0) return fail("credentials", rv);
  gnutls_datum_t c{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.certificate.data())),
                   static_cast<unsigned>(cert.certificate.size())};
  gnutls_datum_t k{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.privateKey.data())),
                   static_cast<unsigned>(cert.privateKey.size())};
  // Loads our DER certificate and unencrypted private key. cred_ is freed in freeIO even if a
  // later step here fails.
  rv = gnutls_certificate_set_x509_key_mem2(cred_, &c, &k, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
  if (rv < 0) return fail("certificate", rv);
  // Session tickets and early data are off, so every connection runs a full handshake with
  // certificates.
  unsigned flags = (server_ ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_TICKETS | GNUTLS_NO_END_OF_EARLY_DATA;
  rv = gnutls_init(&tls_, flags);
  if (rv < 0) return fail("init", rv);
  rv = gnutls_priority_set_direct(tls_, kPriority, nullptr);
  if (rv < 0) return fail("priority", rv);
  rv = server_ ? ngtcp2_crypto_gnutls_configure_server_session(tls_)
               : ngtcp2_crypto_gnutls_configure_client_session(tls_);
  if (rv != 0) return Unexpected(Error::New("tls: configure QUIC session failed"));
  // ngtcp2's GnuTLS glue finds the connection through this ref, stored as the session pointer.
  // verifyPeer reaches the ConnImpl through the same pointer.
  ref_.get_conn = [](ngtcp2_crypto_conn_ref* r) { return static_cast<ConnImpl*>(r->user_data)->qc_; };
  ref_.user_data = this;
  gnutls_session_set_ptr(tls_, &ref_);
  rv = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, cred_);
  if (rv < 0) return fail("credentials", rv);
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kALPN.data())),
                      static_cast<unsigned>(kALPN.size())};
  // ALPN is mandatory, so a peer offering no matching protocol fails the handshake.
  // handshake_completed checks the chosen protocol again.
  rv = gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  if (rv < 0) return fail("alpn", rv);
  if (server_) {
    // The server demands a client certificate, so both sides are identified by their keys.
    gnutls_certificate_server_set_request(tls_, GNUTLS_CERT_REQUIRE);
  } else if (!serverName.empty()) {
    in6_addr ignored;
    // SNI carries DNS names only, so literal IPv4 and IPv6 addresses are not sent as a server
    // name.
    if (inet_pton(AF_INET, serverName.c_str(), &ignored) != 1 &&
        inet_pton(AF_INET6, serverName.c_str(), &ignored) != 1) {
      rv = gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, serverName.data(), serverName.size());
      if (rv < 0) return fail("server name", rv);
    }
  }
  // verifyPeer runs during the handshake with the peer's certificate. A nonzero return aborts the
  // handshake.
  gnutls_session_set_verify_function(tls_, &ConnImpl::verifyPeer);
  return Ok();
}

int ConnImpl::verifyPeer(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* c = static_cast<ConnImpl*>(ref->user_data);
  Result<std::string> key = peerKeyOf(session);
  if (!key) {
    // The reason is kept in authError_, so readPacket and terminate can report it rather than a
    // bare TLS failure.
    c->authError_ = key.error();
    return -1;
  }
  if (c->server_) {
    // A server connection with no Authorizer refuses every key.
    Result<> ok = c->authorize_ ? c->authorize_(*key) : Unexpected(Error::New("not accepting connections"));
    if (!ok) {
      c->authError_ = ok.error();
      return -1;
    }
  } else if (*key != c->expectedKey_) {
    c->authError_ = Error::WithKind(
        ErrWrongPeer, Sprintf("the machine that answered is not the one we dialled: expected fingerprint %s, got %s",
                              shortFingerprint(c->expectedKey_), shortFingerprint(*key)));
    return -1;
  }
  // peerKeyIO_ is set only on success. handshake_completed refuses to finish while it is empty.
  c->peerKeyIO_ = *key;
  return 0;
}

ngtcp2_path ConnImpl::pathTo(const Addr& remote) {
  // The path holds only pointers, so io_->local and the given Addr must outlive each ngtcp2 call
  // that receives it.
  ngtcp2_path path{};
  path.local.addr = const_cast<sockaddr*>(io_->local.sa());
  path.local.addrlen = io_->local.len;
  path.remote.addr = const_cast<sockaddr*>(remote.sa());
  path.remote.addrlen = remote.len;
  return path;
}

void ConnImpl::registerCid(const uint8_t* data, size_t len) {
  std::string key = cidKey(data, len);
  // The id goes both into the endpoint's routing table and into cids_, so terminate can remove
  // every id this connection owns.
  io_->byCid[key] = shared_from_this();
  cids_.push_back(std::move(key));
}

namespace {

void setLimits(ngtcp2_settings* settings, ngtcp2_transport_params* params) {
  ngtcp2_settings_default(settings);
  settings->initial_ts = now();
  settings->max_stream_window = kMaxStreamWindow;
  settings->max_window = kMaxWindow;
  settings->handshake_timeout = kHandshakeTimeout;
  ngtcp2_transport_params_default(params);
  // Only bidirectional streams are allowed: unidirectional credit and limits are zero, so the peer
  // can open none. The connection-level window starts equal to one stream's.
  params->initial_max_stream_data_bidi_local = kInitialWindow;
  params->initial_max_stream_data_bidi_remote = kInitialWindow;
  params->initial_max_stream_data_uni = 0;
  params->initial_max_data = kInitialWindow;
  params->initial_max_streams_bidi = kMaxIncomingStreams;
  params->initial_max_streams_uni = 0;
  params->max_idle_timeout = kIdleTimeout;
}

}  // namespace

Result<> ConnImpl::startClient(Endpoint::Impl& io, const Addr& to) {
  io_ = &io;
  remote_ = to;
  remoteText_ = to.String();
  // The client picks both ids. Its random destination id misses the server's routing table, which
  // is what sends the first packet to acceptInitial.
  ngtcp2_cid dcid = randomCid(), scid = randomCid();
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  setLimits(&settings, &params);
  ngtcp2_callbacks cb = callbacks(false);
  ngtcp2_path path = pathTo(remote_);
  int rv =
      ngtcp2_conn_client_new(&qc_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr, this);
  if (rv != 0) return Unexpected(Error::New(Sprintf("quic: %s", ngtcp2_strerror(rv))));
  ngtcp2_conn_set_tls_native_handle(qc_, tls_);
  ngtcp2_conn_set_keep_alive_timeout(qc_, kKeepAlive);
  // Only our source id is registered, because the server addresses its packets to it.
  registerCid(scid.data, scid.datalen);
  io.conns.insert(shared_from_this());
  return Ok();
}

Result<> ConnImpl::startServer(Endpoint::Impl& io, const Addr& from, const ngtcp2_pkt_hd& hd,
                               Endpoint::Authorizer authorize) {
  io_ = &io;
  remote_ = from;
  remoteText_ = from.String();
  authorize_ = std::move(authorize);
  ngtcp2_cid scid = randomCid();
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  setLimits(&settings, &params);
  // The client's original destination id is echoed in the transport parameters, as QUIC requires a
  // server to do.
  params.original_dcid = hd.dcid;
  params.original_dcid_present = 1;
  ngtcp2_callbacks cb = callbacks(true);
  ngtcp2_path path = pathTo(remote_);
  int rv = ngtcp2_conn_server_new(&qc_, &hd.scid, &scid, &path, hd.version, &cb, &settings, &params, nullptr, this);
  if (rv != 0) return Unexpected(Error::New(Sprintf("quic: %s", ngtcp2_strerror(rv))));
  ngtcp2_conn_set_tls_native_handle(qc_, tls_);
  ngtcp2_conn_set_keep_alive_timeout(qc_, kKeepAlive);
  // The id the client chose is registered as well, so its retransmitted Initials still reach this
  // connection.
  registerCid(hd.dcid.data, hd.dcid.datalen);
  registerCid(scid.data, scid.datalen);
  io.conns.insert(shared_from_this());
  return Ok();
}

void ConnImpl::freeIO() {
  // The ngtcp2 connection goes first, then the GnuTLS session it uses, then the credentials the
  // session uses. Nulling each pointer makes a second call do nothing.
  if (qc_ != nullptr) ngtcp2_conn_del(qc_);
  qc_ = nullptr;
  if (tls_ != nullptr) gnutls_deinit(tls_);
  tls_ = nullptr;
  if (cred_ != nullptr) gnutls_certificate_free_credentials(cred_);
  cred_ = nullptr;
}

// ---- ConnImpl: callbacks ----------------------------------------------------------------

ngtcp2_callbacks ConnImpl::callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    // Server and client differ only in their Initial hooks. Every other hook is an ngtcp2 crypto
    // helper or a lambda below that reads the ConnImpl from the user pointer.
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = [](uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { fillRandom(dest, len); };
  // Each id ngtcp2 issues is added to byCid at once, so packets addressed to it are routed here.
  cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* user) {
    auto* c = static_cast<ConnImpl*>(user);
    cid->datalen = cidlen;
    fillRandom(cid->data, cidlen);
    fillRandom(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    c->registerCid(cid->data, cid->datalen);
    return 0;
  };
  // A retired id leaves the routing table but is not remembered in closedCids; only terminate does
  // that.
  cb.remove_connection_id = [](ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
    auto* c = static_cast<ConnImpl*>(user);
    std::string key = cidKey(cid->data, cid->datalen);
    c->io_->byCid.erase(key);
    std::erase(c->cids_, key);
    return 0;
  };
  cb.handshake_completed = [](ngtcp2_conn*, void* user) {
    auto* c = static_cast<ConnImpl*>(user);
    gnutls_datum_t proto{};
    if (gnutls_alpn_get_selected_protocol(c->tls_, &proto) != 0 ||
        std::string_view(reinterpret_cast<const char*>(proto.data), proto.size) != kALPN || c->peerKeyIO_.empty()) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    // On the server, completion means the client's handshake has been verified, so the connection
    // is published to Accept. A client waits for handshake_confirmed instead.
    if (!c->server_) return 0;  // a client is sure only once the server confirms
    {
      MutexLock lock(c->mu);
      c->established_ = true;
    }
    // When 64 accepted connections are already waiting, the handshake fails and the client sees
    // the connection closed.
    if (!c->io_->accepted->Offer(c->shared_from_this())) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  };
  cb.handshake_confirmed = [](ngtcp2_conn*, void* user) {
    auto* c = static_cast<ConnImpl*>(user);
    if (c->server_) return 0;
    {
      MutexLock lock(c->mu);
      c->established_ = true;
    }
    c->cv.SignalAll();
    return 0;
  };
  // Called for peer-opened streams. Each becomes both a tracked stream and an entry that
  // AcceptStream waits for.
  cb.stream_open = [](ngtcp2_conn*, int64_t id, void* user) {
    auto* c = static_cast<ConnImpl*>(user);
    if (!ngtcp2_is_bidi_stream(id)) return 0;
    {
      MutexLock lock(c->mu);
      auto s = std::make_shared<StreamState>(id);
      c->streams_[id] = s;
      c->incoming_.push_back(s);
    }
    c->cv.SignalAll();
    return 0;
  };
  cb.recv_stream_data = [](ngtcp2_conn* qc, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t len,
                           void* user, void*) {
    auto* c = static_cast<ConnImpl*>(user);
    bool discard = false;
    {
      MutexLock lock(c->mu);
      std::shared_ptr<StreamState> s = c->streamLocked(id);
      // Data for an unknown stream, or for one we reset or stopped reading, has no reader.
      if (s == nullptr || s->readShut || s->localReset) {
        discard = true;
      } else {
        if (len > 0) s->recv.emplace_back(reinterpret_cast<const char*>(data), len);
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->finReceived = true;
      }
    }
    if (discard) {
      // Its credit is returned at once, so the peer's windows are not used up by bytes that will
      // never be read.
      ngtcp2_conn_extend_max_stream_offset(qc, id, len);
      ngtcp2_conn_extend_max_offset(qc, len);
    }
    c->cv.SignalAll();
    return 0;
  };
  cb.acked_stream_data_offset = [](ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* user, void*) {
    auto* c = static_cast<ConnImpl*>(user);
    {
      MutexLock lock(c->mu);
      std::shared_ptr<StreamState> s = c->streamLocked(id);
      if (s == nullptr) return 0;
      uint64_t acked = offset + len;
      // Drops only whole chunks that lie entirely below the acknowledged offset. With chunks of 10
      // and 20 bytes from base 0, an ack to 15 drops the first and sets chunksBase to 10; the
      // second stays until an ack reaches 30.
      while (!s->chunks.empty() && s->chunksBase + s->chunks.front().size() <= acked) {
        s->chunksBase += s->chunks.front().size();
        s->chunks.pop_front();
      }
    }
    c->cv.SignalAll();
    return 0;
  };
  cb.stream_close = [](ngtcp2_conn* qc, uint32_t, int64_t id, uint64_t, void* user, void*) {
    auto* c = static_cast<ConnImpl*>(user);
    {
      MutexLock lock(c->mu);
      std::shared_ptr<StreamState> s = c->streamLocked(id);
      if (s != nullptr) {
        // A stream that ends without a received FIN appears reset to Read. Writing stops unless
        // our FIN went out.
        if (!s->finReceived) s->reset = true;
        s->writeShut = s->writeShut || !s->finSent;
        c->streams_.erase(id);
      }
    }
    // Client-initiated ids are even and server-initiated ids odd. A stream is therefore the peer's
    // when its low bit is 0 on a server and 1 on a client.
    bool remote = (id & 1) == (c->server_ ? 0 : 1);
    // Each peer-opened stream that ends raises the peer's stream limit by one, keeping at most 100
    // open at a time.
    if (remote && ngtcp2_is_bidi_stream(id)) ngtcp2_conn_extend_max_streams_bidi(qc, 1);
    c->cv.SignalAll();
    return 0;
  };
  cb.stream_reset = [](ngtcp2_conn*, int64_t id, uint64_t, uint64_t, void* user, void*) {
    auto* c = static_cast<ConnImpl*>(user);
    {
      MutexLock lock(c->mu);
      if (std::shared_ptr<StreamState> s = c->streamLocked(id)) s->reset = true;
    }
    c->cv.SignalAll();
    return 0;
  };
  cb.stream_stop_sending = [](ngtcp2_conn*, int64_t id, uint64_t, void* user, void*) {
    auto* c = static_cast<ConnImpl*>(user);
    {
      MutexLock lock(c->mu);
      // Write then fails with ErrStreamReset, and writePackets stops choosing this stream.
      if (std::shared_ptr<StreamState> s = c->streamLocked(id)) s->writeShut = true;
    }
    c->cv.SignalAll();
    return 0;
  };
  return cb;
}

// ---- ConnImpl: I/O thread ---------------------------------------------------------------

Error ConnImpl::peerCloseError() {
  const ngtcp2_ccerr* e = ngtcp2_conn_get_ccerr(qc_);
  bool established;
  {
    MutexLock lock(mu);
    established = established_;
  }
  // QUIC carries a TLS alert as NGTCP2_CRYPTO_ERROR plus the alert number. Before establishment it
  // is taken as the peer refusing us: code NGTCP2_CRYPTO_ERROR + 42 is reported as "TLS alert 42".
  if (e->type == NGTCP2_CCERR_TYPE_TRANSPORT && e->error_code >= NGTCP2_CRYPTO_ERROR &&
      e->error_code <= NGTCP2_CRYPTO_ERROR + 0xff && !established) {
    return Error::WithKind(ErrAuthRejected,
                           Sprintf("the other machine refused the connection: authentication rejected (TLS alert %d)",
                                   static_cast<int>(e->error_code - NGTCP2_CRYPTO_ERROR)));
  }
  // An application close, such as Close sends with code 0, is an ordinary end and is reported as
  // the plain sentinel.
  if (e->type == NGTCP2_CCERR_TYPE_APPLICATION) return ErrConnectionClosed;
  return Error::WithKind(ErrConnectionClosed,
                         Sprintf("connection closed by the other machine (error %d)", static_cast<int>(e->error_code)));
}

void ConnImpl::readPacket(const uint8_t* data, size_t len, const Addr& from) {
  // After terminate qc_ is null, and further packets are ignored.
  if (!qc_) return;
  ngtcp2_path path = pathTo(from);
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(qc_, &path, &pi, data, len, now());
  if (rv == 0) return;
  // Draining means the peer sent a close, so nothing more is sent and the peer's reason is
  // reported.
  if (rv == NGTCP2_ERR_DRAINING) {
    terminate(peerCloseError());
    return;
  }
  // DROP_CONN means the connection is dropped without sending anything.
  if (rv == NGTCP2_ERR_DROP_CONN) {
    terminate(ErrConnectionClosed);
    return;
  }
  ngtcp2_ccerr ccerr;
  ngtcp2_ccerr_default(&ccerr);
  if (rv == NGTCP2_ERR_CRYPTO) {
    // No reason text: nothing about keys goes on the wire.
    ngtcp2_ccerr_set_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(qc_), nullptr, 0);
  } else {
    ngtcp2_ccerr_set_liberr(&ccerr, rv, nullptr, 0);
  }
  // A verification failure recorded by verifyPeer is reported instead of the generic library
  // error.
  Error why = authError_ ? *authError_ : Error::New(Sprintf("quic: %s", ngtcp2_strerror(rv)));
  closeWith(ccerr, why);
}

void ConnImpl::handleExpiry() {
  // Called for every connection each round. It acts only once ngtcp2's next timer is due.
  if (!qc_ || ngtcp2_conn_get_expiry(qc_) > now()) return;
  int rv = ngtcp2_conn_handle_expiry(qc_, now());
  if (rv == 0) return;
  // Idle and handshake timeouts end through terminate, without sending a close packet.
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    terminate(Error::WithKind(ErrConnectionClosed, "connection timed out"));
    return;
  }
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    terminate(Error::New("handshake timed out"));
    return;
  }
  ngtcp2_ccerr ccerr;
  ngtcp2_ccerr_default(&ccerr);
  ngtcp2_ccerr_set_liberr(&ccerr, rv, nullptr, 0);
  closeWith(ccerr, Error::New(Sprintf("quic: %s", ngtcp2_strerror(rv))));
}

void ConnImpl::closeWith(const ngtcp2_ccerr& ccerr, Error why) {
  if (!qc_) return;
  // During the closing or draining period ngtcp2 already treats the connection as over, so no new
  // close packet is written.
  if (!ngtcp2_conn_in_closing_period(qc_) && !ngtcp2_conn_in_draining_period(qc_)) {
    uint8_t buf[kMaxPacket];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n = ngtcp2_conn_write_connection_close(qc_, &ps.path, &pi, buf, sizeof buf, &ccerr, now());
    // The close packet goes out at once, because freeIO inside terminate deletes the ngtcp2
    // connection right after.
    if (n > 0) io_->send(buf, static_cast<size_t>(n), ps.path.remote);
  }
  terminate(std::move(why));
}

void ConnImpl::terminate(Error why) {
  // Runs at most once. A connection whose start never ran has no tables to clean.
  if (terminated_ || io_ == nullptr) return;
  terminated_ = true;
  // self keeps this object alive while conns.erase drops the endpoint's reference.
  std::shared_ptr<ConnImpl> self = shared_from_this();
  ngtcp2_tstamp forgetAt = now() + kClosedMemory;
  // Each id stays in closedCids for 5 s, so late packets for it are dropped instead of starting a
  // new server connection.
  for (const std::string& cid : cids_) {
    io_->byCid.erase(cid);
    io_->closedCids[cid] = forgetAt;
  }
  cids_.clear();
  io_->conns.erase(self);
  bool wasEstablished;
  {
    MutexLock lock(mu);
    wasEstablished = established_;
    closed_ = true;
    closeError_ = why;
    // Unfinished receives are marked reset and writing is stopped, so blocked Read and Write calls
    // return. The StreamImpl objects keep their StreamState alive after the map is cleared.
    for (auto& [id, s] : streams_) {
      if (!s->finReceived) s->reset = true;
      s->writeShut = true;
    }
    streams_.clear();
    // Pending OpenStream calls fail with the same reason.
    for (auto& req : opens_) {
      req->done = true;
      req->error = why;
    }
    opens_.clear();
  }
  cv.SignalAll();
  cancel_();
  // Listen's rejected callback hears of server connections refused by authentication before they
  // were established. It is called with no mutex held.
  if (server_ && !wasEstablished && authError_) {
    std::function<void(const Error&)> rejected;
    {
      MutexLock lock(io_->listenMu);
      rejected = io_->rejected;
    }
    if (rejected) rejected(*authError_);
  }
  // Done last, so qc_ becomes null and alive() is false; work posted afterwards is skipped.
  freeIO();
}

void ConnImpl::processOpens() {
  for (;;) {
    std::shared_ptr<OpenRequest> req;
    {
      MutexLock lock(mu);
      while (!opens_.empty() && opens_.front()->abandoned) opens_.pop_front();
      // Abandoned requests at the queue's front are dropped unopened. Opening waits until the
      // connection is established.
      if (opens_.empty() || !established_) return;
      req = opens_.front();
    }
    int64_t id = -1;
    int rv = ngtcp2_conn_open_bidi_stream(qc_, &id, nullptr);
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return;  // retried when the peer allows more
    {
      MutexLock lock(mu);
      opens_.pop_front();
      if (rv != 0) {
        req->error = Error::New(Sprintf("open stream: %s", ngtcp2_strerror(rv)));
      } else {
        auto s = std::make_shared<StreamState>(id);
        streams_[id] = s;
        req->stream = s;
        // If the caller gave up while this stream was being opened, it is marked reset here and
        // shut below, outside the mutex.
        if (req->abandoned) s->localReset = true;
      }
      req->done = true;
    }
    if (rv == 0 && req->abandoned) ngtcp2_conn_shutdown_stream(qc_, 0, id, 0);
    cv.SignalAll();
  }
}

// Moves credit freed by readers into ngtcp2: each stream's consumed bytes extend that stream's
// window, and creditPending_ extends the connection's. For example, reads of 600 KiB and 500 KiB
// on two streams bring pending to 1100 KiB, which posts a flush. That flush extends each stream by
// its own amount and the connection by 1100 KiB.
void ConnImpl::flushCredit() {
  std::vector<std::pair<int64_t, uint64_t>> perStream;
  uint64_t total;
  {
    MutexLock lock(mu);
    for (auto& [id, s] : streams_) {
      if (s->consumed > 0) perStream.emplace_back(id, s->consumed);
      s->consumed = 0;
    }
    total = creditPending_;
    creditPending_ = 0;
    // Clearing the flag lets the next 1 MiB of reads post another flush.
    creditPosted_ = false;
  }
  // Return values are ignored: a stream that has ended needs no more credit.
  for (auto [id, n] : perStream) (void)ngtcp2_conn_extend_max_stream_offset(qc_, id, n);  // gone streams need none
  if (total > 0) ngtcp2_conn_extend_max_offset(qc_, total);
}

bool ConnImpl::writePackets() {
  if (!qc_) return false;
  processOpens();
  // No packet exceeds 1500 bytes or the payload size ngtcp2 allows on the path.
  size_t maxPacket = std::min(kMaxPacket, ngtcp2_conn_get_path_max_tx_udp_payload_size(qc_));
  // Packets are written end to end into the batch [0, batchLen), all of `segment` bytes
  // but the last, to one address; a shorter packet, a larger one or another address
  // ends the batch.
  std::vector<uint8_t>& batch = io_->batch;
  // The kMaxPacket beyond kMaxBatchBytes leaves room for one more full packet after any batch not
  // yet flushed.
  if (batch.empty()) batch.resize(kMaxBatchBytes + kMaxPacket);
  size_t batchLen = 0, segment = 0, segments = 0;
  Addr batchTo;
  auto flush = [&] {
    if (batchLen > 0) io_->sendBatch(batch.data(), batchLen, segment, batchTo);
    batchLen = 0;
    segments = 0;
  };
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_tstamp ts = now();
  std::set<int64_t> skip;  // streams that cannot send more in this round
  bool more = false;
  int packets = 0;
  for (;;) {
    // Pick the next stream with something to send, round robin.
    int64_t sid = -1;
    bool fin = false;
    ngtcp2_vec vec[16];
    size_t nvec = 0;
    {
      MutexLock lock(mu);
      std::shared_ptr<StreamState> pick;
      auto eligible = [&](const StreamState& s) {
        return !skip.contains(s.id) && !s.writeShut && !s.localReset &&
               (s.sent < s.end || (s.finRequested && !s.finSent));
      };
      for (auto it = streams_.lower_bound(nextStream_); it != streams_.end() && !pick; ++it) {
        if (eligible(*it->second)) pick = it->second;
      }
      // A second pass from the start wraps the round robin past the highest id.
      for (auto it = streams_.begin(); it != streams_.end() && !pick; ++it) {
        if (eligible(*it->second)) pick = it->second;
      }
      if (pick) {
        sid = pick->id;
        uint64_t at = pick->chunksBase;
        for (const std::string& chunk : pick->chunks) {
          uint64_t chunkEnd = at + chunk.size();
          // At most 16 slices of unsent data go into one call. The first slice starts at sent
          // inside a partly sent chunk: with chunks of 10 and 20 bytes from base 0 and sent at 15,
          // one slice covers bytes 5 to 19 of the second chunk.
          if (chunkEnd > pick->sent && nvec < std::size(vec)) {
            uint64_t from = pick->sent > at ? pick->sent - at : 0;
            vec[nvec].base = reinterpret_cast<uint8_t*>(const_cast<char*>(chunk.data())) + from;
            vec[nvec].len = chunk.size() - from;
            ++nvec;
          }
          at = chunkEnd;
        }
        uint64_t covered = 0;
        for (size_t i = 0; i < nvec; ++i) covered += vec[i].len;
        // The FIN goes only when these slices reach end. With more than 16 unsent chunks, it waits
        // for a later call.
        fin = pick->finRequested && pick->sent + covered == pick->end;
      }
    }
    // MORE asks ngtcp2 to return WRITE_MORE while the packet still has room, so the next stream's
    // data can share it. With no stream picked, sid is -1 and ngtcp2 writes only its own frames.
    uint32_t flags = sid >= 0 ? NGTCP2_WRITE_STREAM_FLAG_MORE : NGTCP2_WRITE_STREAM_FLAG_NONE;
    if (fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    ngtcp2_ssize datalen = -1;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(qc_, &ps.path, &pi, batch.data() + batchLen, maxPacket, &datalen, flags,
                                               sid, vec, nvec, ts);
    // datalen counts the stream bytes taken even when WRITE_MORE is returned, so sent advances
    // before the packet is finished.
    if (sid >= 0 && datalen >= 0) {
      MutexLock lock(mu);
      if (std::shared_ptr<StreamState> s = streamLocked(sid)) {
        s->sent += static_cast<uint64_t>(datalen);
        if (fin && s->sent == s->end) s->finSent = true;
      }
      nextStream_ = sid + 1;
    }
    // The same buffer position is written again, so ngtcp2 keeps filling the packet it started.
    if (n == NGTCP2_ERR_WRITE_MORE) continue;
    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
      // Out of credit (of the stream or the connection) or gone: tried again next round.
      skip.insert(sid);
      continue;
    }
    if (n < 0) {
      flush();
      ngtcp2_ccerr ccerr;
      ngtcp2_ccerr_default(&ccerr);
      ngtcp2_ccerr_set_liberr(&ccerr, static_cast<int>(n), nullptr, 0);
      closeWith(ccerr, Error::New(Sprintf("quic: %s", ngtcp2_strerror(static_cast<int>(n)))));
      return false;
    }
    // Zero means ngtcp2 has nothing more to send now.
    if (n == 0) break;
    size_t len = static_cast<size_t>(n);
    const ngtcp2_addr& to = ps.path.remote;
    bool samePath = batchTo.len == to.addrlen && std::memcmp(&batchTo.storage, to.addr, to.addrlen) == 0;
    // A larger packet or another destination cannot join the batch. The packet just written is
    // moved to the start after the old batch is flushed.
    if (batchLen > 0 && (len > segment || !samePath)) {
      uint8_t* packet = batch.data() + batchLen;
      flush();
      std::memmove(batch.data(), packet, len);
    }
    if (batchLen == 0) {
      segment = len;
      batchTo.len = to.addrlen;
      std::memcpy(&batchTo.storage, to.addr, to.addrlen);
    }
    batchLen += len;
    ++segments;
    // For example, packets of 1200, 1200, 1200 and 700 bytes leave as one batch with segment 1200,
    // flushed after the 700. A run of full 1200-byte packets is flushed after 53 of them, because
    // 63600 + 1200 exceeds 64000.
    if (len < segment || segments >= kMaxBatchSegments || batchLen + segment > kMaxBatchBytes) flush();
    if (++packets >= kPacketsPerRound) {
      more = true;
      break;
    }
  }
  flush();
  // Tells ngtcp2 when this round's packets left, for its pacing.
  ngtcp2_conn_update_pkt_tx_time(qc_, ts);
  return more;
}

// ---- ConnImpl: any thread ---------------------------------------------------------------

void ConnImpl::post(std::function<void(ConnImpl&)> fn) {
  // With the endpoint gone, the work is dropped.
  std::shared_ptr<Endpoint::Impl> ep = ep_.lock();
  if (!ep) return;
  (void)ep->post([self = shared_from_this(), fn = std::move(fn)](Endpoint::Impl&) {
    // Runs only while the connection is alive, so work reaching a terminated connection is
    // skipped.
    if (self->alive()) fn(*self);
  });  // a closing endpoint closes every connection itself
}

void ConnImpl::wake() {
  if (std::shared_ptr<Endpoint::Impl> ep = ep_.lock()) ep->ring();
}

void ConnImpl::postCredit() {
  // Credit goes back in batches of at least 1 MiB, with at most one flush queued at a time.
  if (creditPending_ < kCreditBatch || creditPosted_) return;
  creditPosted_ = true;
  post([](ConnImpl& c) { c.flushCredit(); });
}

Result<> ConnImpl::waitEstablished(const tw::Context& ctx) {
  // The aliasing constructor shares ownership of the ConnImpl while pointing at its Waitable base.
  std::shared_ptr<Waitable> w(shared_from_this(), static_cast<Waitable*>(this));
  Result<> waited = Await(ctx, w, [&] {
    mu.AssertHeld();
    return established_ || closed_;
  });
  if (!waited) {
    (void)Close();  // abandoned: its outcome no longer matters
    return waited;
  }
  MutexLock lock(mu);
  // Woken by close rather than establishment, the call returns the recorded reason, such as
  // ErrWrongPeer from verifyPeer.
  if (!established_) return Unexpected(closeError_.value_or(ErrConnectionClosed));
  return Ok();
}

Result<std::shared_ptr<Stream>> ConnImpl::AcceptStream(const tw::Context& ctx) {
  std::shared_ptr<Waitable> w(shared_from_this(), static_cast<Waitable*>(this));
  TW_TRY(Await(ctx, w, [&] {
    mu.AssertHeld();
    return !incoming_.empty() || closed_;
  }));
  MutexLock lock(mu);
  // Streams already queued are still handed out after close. Only an empty queue reports the close
  // reason.
  if (incoming_.empty()) return Unexpected(closeError_.value_or(ErrConnectionClosed));
  std::shared_ptr<StreamState> s = incoming_.front();
  incoming_.pop_front();
  return std::shared_ptr<Stream>(std::make_shared<StreamImpl>(shared_from_this(), s));
}

Result<std::shared_ptr<Stream>> ConnImpl::OpenStream(const tw::Context& ctx) {
  auto req = std::make_shared<OpenRequest>();
  {
    MutexLock lock(mu);
    // A closed connection fails at once instead of queueing a request no one will process.
    if (closed_) return Unexpected(closeError_.value_or(ErrConnectionClosed));
    opens_.push_back(req);
  }
  // The I/O thread's next round runs processOpens for the new request.
  wake();
  std::shared_ptr<Waitable> w(shared_from_this(), static_cast<Waitable*>(this));
  Result<> waited = Await(ctx, w, [&] {
    mu.AssertHeld();
    return req->done;
  });
  MutexLock lock(mu);
  // On cancellation or deadline the request is marked abandoned. If processOpens already made the
  // stream, that stream is shut on the I/O thread.
  if (!waited) {
    req->abandoned = true;
    if (req->stream) {
      req->stream->localReset = true;
      int64_t id = req->stream->id;
      post([id](ConnImpl& c) { ngtcp2_conn_shutdown_stream(c.qc(), 0, id, 0); });
    }
    return Unexpected(waited.error());
  }
  if (req->error) return Unexpected(*req->error);
  return std::shared_ptr<Stream>(std::make_shared<StreamImpl>(shared_from_this(), req->stream));
}

Result<> ConnImpl::Close() {
  // Only queues the close and returns before the close packet is sent. The post is dropped when
  // the endpoint or the connection is already gone.
  post([](ConnImpl& c) {
    ngtcp2_ccerr ccerr;
    ngtcp2_ccerr_default(&ccerr);
    ngtcp2_ccerr_set_application_error(&ccerr, 0, nullptr, 0);
    c.closeWith(ccerr, ErrConnectionClosed);
  });
  return Ok();
}

// ---- StreamImpl -------------------------------------------------------------------------

StreamImpl::~StreamImpl() {
  bool open;
  {
    MutexLock lock(conn_->mu);
    // Open means not reset by us, no FIN requested or sent, and not stopped by the peer.
    open = !s_->localReset && !(s_->finSent || s_->finRequested) && !s_->writeShut;
  }
  // A stream dropped without being finished is abandoned, not left half open.
  if (open) Reset(0);
}

Result<size_t> StreamImpl::Read(const Context& ctx, std::span<char> buf) {
  std::shared_ptr<Waitable> w(conn_, static_cast<Waitable*>(conn_.get()));
  ConnImpl& c = *conn_;
  TW_TRY(Await(ctx, w, [&] {
    c.mu.AssertHeld();
    return !s_->recv.empty() || s_->finReceived || s_->reset || s_->localReset || s_->readShut;
  }));
  MutexLock lock(c.mu);
  // After our own Reset or Close, reads fail even if data had arrived.
  if (s_->localReset || s_->readShut) return Unexpected(ErrStreamReset);
  size_t n = 0;
  // Copies across chunk boundaries. recvHead records how far into the front chunk earlier reads
  // went.
  while (n < buf.size() && !s_->recv.empty()) {
    std::string& front = s_->recv.front();
    size_t take = std::min(buf.size() - n, front.size() - s_->recvHead);
    std::memcpy(buf.data() + n, front.data() + s_->recvHead, take);
    n += take;
    s_->recvHead += take;
    if (s_->recvHead == front.size()) {
      s_->recv.pop_front();
      s_->recvHead = 0;
    }
  }
  // Data already received is returned before any reset or FIN is reported. The bytes read count
  // toward the credit given back to the peer.
  if (n > 0) {
    s_->consumed += n;
    c.creditPending_ += n;
    c.postCredit();
    return n;
  }
  if (s_->reset) {
    // When the connection ended with a specific reason, such as a timeout or a refused key, that
    // reason is returned instead of the generic sentinel.
    if (c.closed_ && c.closeError_ && !c.closeError_->Is(ErrConnectionClosed)) return Unexpected(*c.closeError_);
    return Unexpected(c.closed_ ? ErrConnectionClosed : ErrStreamReset);
  }
  // Zero means the FIN arrived and every byte has been read.
  return size_t{0};
}

Result<> StreamImpl::Write(const Context& ctx, std::string_view data) {
  std::shared_ptr<Waitable> w(conn_, static_cast<Waitable*>(conn_.get()));
  ConnImpl& c = *conn_;
  while (!data.empty()) {
    TW_TRY(Await(ctx, w, [&] {
      c.mu.AssertHeld();
      // Waits for room in the send buffer, or for any state that makes the write fail.
      return s_->end - s_->chunksBase < kSendBuffer || s_->writeShut || s_->localReset || s_->finRequested;
    }));
    {
      MutexLock lock(c.mu);
      if (c.closed_) return Unexpected(c.closeError_.value_or(ErrConnectionClosed));
      if (s_->writeShut || s_->localReset) return Unexpected(ErrStreamReset);
      if (s_->finRequested) return Unexpected(ErrStreamClosed);
      // Takes only what fits. With 3.5 MiB unacknowledged, a 2 MiB write queues 0.5 MiB and then
      // waits for acknowledgements before queueing the rest.
      size_t n = std::min<uint64_t>(data.size(), kSendBuffer - (s_->end - s_->chunksBase));
      s_->chunks.emplace_back(data.substr(0, n));
      s_->end += n;
      data.remove_prefix(n);
    }
    // Wakes the I/O thread so writePackets sends the new bytes.
    c.wake();
  }
  return Ok();
}

Result<> StreamImpl::CloseWrite() {
  {
    MutexLock lock(conn_->mu);
    // A stream already reset or stopped by the peer needs no FIN, so this succeeds without effect.
    if (s_->localReset || s_->writeShut) return Ok();
    s_->finRequested = true;
  }
  conn_->wake();
  return Ok();
}

void StreamImpl::Reset(uint64_t code) {
  {
    MutexLock lock(conn_->mu);
    // Later calls do nothing.
    if (s_->localReset) return;
    s_->localReset = true;
    conn_->creditPending_ += s_->consumed;
    // Unread received bytes go back to the connection's credit. The part of the front chunk
    // already read was counted when it was read, so recvHead is taken off.
    for (const std::string& chunk : s_->recv) conn_->creditPending_ += chunk.size();
    conn_->creditPending_ -= s_->recvHead;
    s_->recv.clear();
    s_->recvHead = 0;
  }
  conn_->cv.SignalAll();
  int64_t id = s_->id;
  conn_->post([id, code](ConnImpl& c) {
    // shutdown_stream abandons both directions with code. flushCredit then passes the freed credit
    // on.
    ngtcp2_conn_shutdown_stream(c.qc(), 0, id, code);
    c.flushCredit();
  });
}

Result<> StreamImpl::Close() {
  TW_TRY(CloseWrite());
  bool stopRead = false;
  {
    MutexLock lock(conn_->mu);
    // Reading is stopped only while the peer may still send.
    if (!s_->finReceived && !s_->reset && !s_->localReset && !s_->readShut) {
      stopRead = true;
      s_->readShut = true;
      for (const std::string& chunk : s_->recv) conn_->creditPending_ += chunk.size();
      conn_->creditPending_ -= s_->recvHead;
      s_->recv.clear();
      s_->recvHead = 0;
    }
  }
  if (stopRead) {
    int64_t id = s_->id;
    conn_->post([id](ConnImpl& c) {
      // Asks the peer to stop sending. flushCredit then returns the discarded bytes' credit.
      ngtcp2_conn_shutdown_stream_read(c.qc(), 0, id, 0);
      c.flushCredit();
    });
  }
  return Ok();
}

// ---- Endpoint::Impl ---------------------------------------------------------------------

Endpoint::Impl::~Impl() {
  // Runs after the I/O thread has been joined, since Endpoint owns this Impl and its destructor
  // calls Close first.
  if (fd >= 0) ::close(fd);
  if (epfd >= 0) ::close(epfd);
  if (evfd >= 0) ::close(evfd);
}

bool Endpoint::Impl::post(std::function<void(Impl&)> fn) {
  {
    MutexLock lock(mu);
    if (stopping) return false;
    commands.push_back(std::move(fn));
  }
  ring();
  return true;
}

void Endpoint::Impl::ring() {
  uint64_t one = 1;
  (void)!::write(evfd, &one, sizeof one);  // a full counter still wakes the loop
}

// Non-blocking: when the socket buffer is full the packet is dropped.
void Endpoint::Impl::send(const uint8_t* data, size_t len, const ngtcp2_addr& to) {
  (void)::sendto(fd, data, len, MSG_DONTWAIT, to.addr, to.addrlen);  // a lost datagram is QUIC's to recover
}

void Endpoint::Impl::sendBatch(const uint8_t* data, size_t len, size_t segment, const Addr& to) {
  // A batch of one packet skips segmentation and goes by plain sendto.
  if (gso && len > segment) {
    iovec iov{const_cast<uint8_t*>(data), len};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))]{};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr*>(to.sa());
    msg.msg_namelen = to.len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    // The kernel splits the buffer into datagrams of this size, the last possibly shorter.
    auto size = static_cast<uint16_t>(segment);
    std::memcpy(CMSG_DATA(cm), &size, sizeof size);
    if (::sendmsg(fd, &msg, MSG_DONTWAIT) >= 0) return;
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) return;  // lost like any datagram
    // EIO: the device cannot checksum segments, for good. EINVAL or EMSGSIZE: the segment
    // no longer fits the path's MTU; this batch goes packet by packet.
    if (err == EIO || err == EOPNOTSUPP || err == ENOPROTOOPT) gso = false;
  }
  ngtcp2_addr addr{const_cast<sockaddr*>(to.sa()), to.len};
  // Fallback: one sendto per segment.
  for (size_t off = 0; off < len; off += segment) send(data + off, std::min(segment, len - off), addr);
}

void Endpoint::Impl::sendTo(std::string_view data, const Addr& to) {
  std::optional<Addr> dest = to.For(family);
  // Control datagrams to an IPv6 address from an IPv4-only socket are dropped.
  if (!dest) return;
  (void)::sendto(fd, data.data(), data.size(), MSG_DONTWAIT, dest->sa(), dest->len);
}

void Endpoint::Impl::run() {
  std::vector<std::function<void(Impl&)>> batch;
  for (;;) {
    // Without pending work or due timers, the wait is at most one second.
    int timeout = 1000;
    if (morePending) {
      timeout = 0;
    } else {
      ngtcp2_tstamp t = now();
      for (const auto& c : conns) {
        ngtcp2_tstamp e = c->expiry();
        if (e <= t) {
          timeout = 0;
          break;
        }
        // Rounds the nanosecond gap up to whole milliseconds, so 1.5 ms gives 2 ms and the loop
        // never wakes before the timer is due.
        timeout = std::min<int64_t>(timeout, static_cast<int64_t>((e - t + 999999) / 1000000));
      }
    }
    epoll_event events[4];
    (void)epoll_wait(epfd, events, 4, timeout);  // interruptions and timeouts alike lead to a full round
    // Draining the eventfd resets its counter, so the next epoll_wait can block again.
    uint64_t count;
    (void)!::read(evfd, &count, sizeof count);
    bool stop;
    {
      MutexLock lock(mu);
      // Swapping under the lock lets the commands run without it, and lets them post further
      // commands for the next round.
      batch.swap(commands);
      stop = stopping;
    }
    for (auto& fn : batch) fn(*this);
    batch.clear();
    // Commands queued before Close still run before shutdown.
    if (stop) break;
    readDatagrams();
    // Expired closedCids entries are swept only once there are more than 64; onDatagram also
    // removes expired ones it meets.
    if (closedCids.size() > 64) {
      ngtcp2_tstamp t = now();
      std::erase_if(closedCids, [t](const auto& e) { return e.second <= t; });
    }
    // A copy, because handleExpiry and writePackets may terminate connections and erase them from
    // conns.
    std::vector<std::shared_ptr<ConnImpl>> all(conns.begin(), conns.end());
    morePending = false;
    // Timers run before writing, so packets they queue go out this round.
    for (auto& c : all) c->handleExpiry();
    for (auto& c : all) morePending |= c->writePackets();
  }
  std::vector<std::shared_ptr<ConnImpl>> all(conns.begin(), conns.end());
  for (auto& c : all) {
    ngtcp2_ccerr ccerr;
    ngtcp2_ccerr_default(&ccerr);
    ngtcp2_ccerr_set_application_error(&ccerr, 0, nullptr, 0);
    // On stop, each remaining connection sends an application close with code 0 before the thread
    // exits.
    c->closeWith(ccerr, ErrConnectionClosed);
  }
  byCid.clear();
  // Closing the mailbox wakes any waiting Accept.
  accepted->Close();
}

void Endpoint::Impl::readDatagrams() {
  // thread_local because only the I/O thread calls this. The buffer is allocated once.
  static thread_local std::vector<uint8_t> buf(kMaxDatagram);
  for (int i = 0; i < kDatagramsPerRound; ++i) {
    Addr from;
    iovec iov{buf.data(), buf.size()};
    // Room for the UDP_GRO message, which carries one int.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_name = &from.storage;
    msg.msg_namelen = sizeof from.storage;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN, or an ICMP error reported for an earlier send
    }
    from.len = msg.msg_namelen;
    // A truncated datagram is incomplete and is dropped.
    if (msg.msg_flags & MSG_TRUNC) continue;
    // With receive offload, several datagrams of one sender arrive joined, each of the
    // reported size but the last.
    size_t len = static_cast<size_t>(n), segment = len;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
      if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO && cm->cmsg_len >= CMSG_LEN(sizeof(int))) {
        int size;
        std::memcpy(&size, CMSG_DATA(cm), sizeof size);
        if (size > 0) segment = static_cast<size_t>(size);
      }
    }
    // With a reported segment of 1200, 3000 bytes are handed on as datagrams of 1200, 1200 and
    // 600.
    for (size_t off = 0; off < len; off += segment) onDatagram(buf.data() + off, std::min(segment, len - off), from);
  }
}

void Endpoint::Impl::onDatagram(const uint8_t* data, size_t len, const Addr& from) {
  std::string_view datagram(reinterpret_cast<const char*>(data), len);
  std::string_view payload;
  // Control datagrams are sent to the onControl callback before any QUIC decoding.
  if (IsControl(datagram, &payload)) {
    if (opts.onControl) opts.onControl(payload, from);
    return;
  }
  ngtcp2_version_cid vc;
  // Empty or undecodable packets are dropped.
  if (len == 0 || ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLen) != 0) return;
  std::string key = cidKey(vc.dcid, vc.dcidlen);
  auto it = byCid.find(key);
  if (it != byCid.end()) {
    std::shared_ptr<ConnImpl> c = it->second;
    c->readPacket(data, len, from);
    return;
  }
  if (auto closed = closedCids.find(key); closed != closedCids.end()) {
    // Packets for a recently ended connection are dropped until its memory expires.
    if (closed->second > now()) return;
    closedCids.erase(closed);
  }
  acceptInitial(data, len, from, vc);
}

void Endpoint::Impl::acceptInitial(const uint8_t* data, size_t len, const Addr& from, const ngtcp2_version_cid&) {
  std::shared_ptr<const Authorizer> admit;
  {
    MutexLock lock(listenMu);
    admit = authorize;
  }
  // Without a listener, or at the connection limit, the packet is ignored.
  if (!admit || conns.size() >= kMaxConnections) return;
  ngtcp2_pkt_hd hd;
  // ngtcp2_accept rejects anything that is not a valid client Initial.
  if (ngtcp2_accept(&hd, data, len) != 0) return;
  Result<devices::TLSCertificate> cert = opts.certificate();
  if (!cert) {
    log::Printf("nodesync: device certificate: %v", cert.error());
    return;
  }
  // A server connection expects no particular key; the Authorizer copied above decides in
  // verifyPeer.
  auto c = std::make_shared<ConnImpl>(weak_from_this(), true, "");
  if (Result<> ok = c->setupTLS(*cert, ""); !ok) {
    log::Printf("nodesync: accept: %v", ok.error());
    return;
  }
  if (Result<> ok = c->startServer(*this, from, hd, *admit); !ok) {
    log::Printf("nodesync: accept: %v", ok.error());
    return;
  }
  // The Initial that created the connection is fed to it, so the handshake starts.
  c->readPacket(data, len, from);
}

// ---- Endpoint ---------------------------------------------------------------------------

Endpoint::Endpoint(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Destroying the endpoint stops and joins the I/O thread.
Endpoint::~Endpoint() { Close(); }

Result<std::unique_ptr<Endpoint>> Endpoint::Open(Options options) {
  auto impl = std::make_shared<Impl>();
  impl->opts = std::move(options);
  auto sysErr = [](const char* what) {
    Error cause = Error::New(std::strerror(errno));
    return Unexpected(Errorf("%s: %w", what, cause));
  };
  impl->fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl->fd >= 0) {
    // Turning IPV6_V6ONLY off lets one socket serve both families; IPv4 peers then appear as
    // mapped addresses.
    int off = 0;
    (void)::setsockopt(impl->fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&impl->local.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = htons(impl->opts.port);
    impl->local.len = sizeof(sockaddr_in6);
  } else {
    // When no IPv6 socket can be made, an IPv4-only socket is used instead.
    impl->family = AF_INET;
    impl->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (impl->fd < 0) return sysErr("socket");
    auto* in = reinterpret_cast<sockaddr_in*>(&impl->local.storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(impl->opts.port);
    impl->local.len = sizeof(sockaddr_in);
  }
  if (::bind(impl->fd, impl->local.sa(), impl->local.len) != 0) return sysErr("bind");
  // 8 MiB buffers are tried first with the FORCE options, which may need privilege. The plain
  // options are the fallback.
  int size = 8 << 20;
  for (int opt : {SO_RCVBUF, SO_SNDBUF}) {
    int force = opt == SO_RCVBUF ? SO_RCVBUFFORCE : SO_SNDBUFFORCE;
    if (::setsockopt(impl->fd, SOL_SOCKET, force, &size, sizeof size) != 0) {
      (void)::setsockopt(impl->fd, SOL_SOCKET, opt, &size, sizeof size);  // capped by the system; fine
    }
  }
  if (impl->opts.segmentOffload) {
    // Kernels without UDP segmentation offload refuse the option; packets then go one by one.
    int zero = 0, one = 1;
    // Setting the option with size zero only probes support; each batch sets its own segment size
    // in sendBatch.
    impl->gso = ::setsockopt(impl->fd, SOL_UDP, UDP_SEGMENT, &zero, sizeof zero) == 0;
    (void)::setsockopt(impl->fd, SOL_UDP, UDP_GRO, &one, sizeof one);
  }
  Addr bound;
  bound.len = sizeof bound.storage;
  if (::getsockname(impl->fd, reinterpret_cast<sockaddr*>(&bound.storage), &bound.len) != 0)
    return sysErr("getsockname");
  // With port 0 the kernel picks the port, which getsockname reports.
  impl->port = bound.port();
  impl->evfd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->evfd < 0) return sysErr("eventfd");
  impl->epfd = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl->epfd < 0) return sysErr("epoll");
  for (int f : {impl->fd, impl->evfd}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = f;
    if (::epoll_ctl(impl->epfd, EPOLL_CTL_ADD, f, &ev) != 0) return sysErr("epoll");
  }
  // The raw pointer stays valid because the thread is joined in Close before the Endpoint releases
  // impl_.
  impl->io = std::thread([raw = impl.get()] { raw->run(); });
  return std::unique_ptr<Endpoint>(new Endpoint(std::move(impl)));
}

uint16_t Endpoint::Port() const { return impl_->port; }

int Endpoint::Family() const { return impl_->family; }

void Endpoint::SendControl(const Addr& to, std::string_view json) { impl_->sendTo(ControlDatagram(json), to); }

Result<std::shared_ptr<Conn>> Endpoint::Connect(const Context& ctx, const Addr& to, const std::string& serverName,
                                                const std::string& expectedKey) {
  // The destination is converted to the socket's family, mapped for a dual-stack socket.
  std::optional<Addr> dest = to.For(impl_->family);
  if (!dest) return Unexpected(Error::New("address family not supported by the sync socket"));
  TW_ASSIGN_OR_RETURN(devices::TLSCertificate cert, impl_->opts.certificate());
  auto c = std::make_shared<ConnImpl>(impl_, false, expectedKey);
  TW_TRY(c->setupTLS(cert, serverName));
  // startClient must run on the I/O thread, which owns the routing table.
  bool posted = impl_->post([c, to = *dest](Impl& io) {
    if (Result<> ok = c->startClient(io, to); !ok) {
      c->terminate(ok.error());
    }
  });
  // A stopping endpoint drops the post, and no connection is started.
  if (!posted) return Unexpected(ErrConnectionClosed);
  // Blocks until the server confirms the handshake or the connection ends; a cancelled wait also
  // closes the connection.
  TW_TRY(c->waitEstablished(ctx));
  return std::shared_ptr<Conn>(c);
}

void Endpoint::Listen(Authorizer authorize, std::function<void(const Error&)> rejected) {
  MutexLock lock(impl_->listenMu);
  // Replacing the shared pointer affects only Initials that arrive afterwards.
  impl_->authorize = std::make_shared<const Authorizer>(std::move(authorize));
  impl_->rejected = std::move(rejected);
}

void Endpoint::StopListening() {
  MutexLock lock(impl_->listenMu);
  // Existing connections keep running; only new Initials are ignored.
  impl_->authorize = nullptr;
}

bool Endpoint::Listening() const {
  MutexLock lock(impl_->listenMu);
  return impl_->authorize != nullptr;
}

Result<std::shared_ptr<Conn>> Endpoint::Accept(const Context& ctx) {
  TW_ASSIGN_OR_RETURN(std::optional<std::shared_ptr<ConnImpl>> c, impl_->accepted->Take(ctx));
  // A closed mailbox yields nullopt, reported as the connection being closed.
  if (!c) return Unexpected(ErrConnectionClosed);
  return std::shared_ptr<Conn>(*c);
}

void Endpoint::Close() {
  {
    MutexLock lock(impl_->mu);
    if (impl_->joined) return;
    // stopping makes later posts fail, and the I/O thread breaks out of its loop after running the
    // commands already queued.
    impl_->stopping = true;
    impl_->joined = true;
  }
  impl_->ring();
  if (impl_->io.joinable()) impl_->io.join();
}

}  // namespace tw::nodesync
