// The connection and stream interfaces the peer session sees. A Conn is one
// authenticated connection to a peer device; its Streams are bidirectional byte streams
// with blocking reads and writes bounded by a Context (cancellation and deadline).
//
// Thread-safety: every operation may be called from any thread; one reader and one
// writer per stream may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tw::nodesync {

inline const Sentinel ErrConnectionClosed{"connection closed"};
inline const Sentinel ErrStreamReset{"stream reset"};
inline const Sentinel ErrStreamClosed{"stream closed for writing"};
// The other side refused our device key during the handshake (a TLS alert).
inline const Sentinel ErrAuthRejected{"authentication rejected"};
// The server presented a key other than the one dialled.
inline const Sentinel ErrWrongPeer{"the machine that answered is not the one we dialled"};

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads up to buf.size() bytes, waiting for at least one; 0 once the peer has
  // finished its side. ErrStreamReset when either side reset the stream.
  virtual Result<size_t> Read(const Context& ctx, std::span<char> buf) = 0;
  // Queues all of `data`, waiting while the send buffer is full.
  virtual Result<> Write(const Context& ctx, std::string_view data) = 0;
  // Finishes the sending side after what was written (FIN); reading goes on.
  virtual Result<> CloseWrite() = 0;
  // Abandons both directions with the application error `code`.
  virtual void Reset(uint64_t code) = 0;
  // CloseWrite, and stops reading what the peer may still send.
  virtual Result<> Close() = 0;
  virtual int64_t ID() const = 0;
};

class Conn {
 public:
  virtual ~Conn() = default;
  // The peer's next bidirectional stream.
  virtual Result<std::shared_ptr<Stream>> AcceptStream(const Context& ctx) = 0;
  // Closes the connection with application error 0 and no reason.
  virtual Result<> Close() = 0;
  // Ends when the connection ends.
  virtual tw::Context Context() const = 0;
  // A new bidirectional stream, waiting while the peer's stream limit is reached.
  virtual Result<std::shared_ptr<Stream>> OpenStream(const tw::Context& ctx) = 0;
  // The peer's Ed25519 public key (32 bytes), checked during the handshake.
  virtual std::string PeerKey() const = 0;
  virtual std::string RemoteAddr() const = 0;
};

}  // namespace tw::nodesync
