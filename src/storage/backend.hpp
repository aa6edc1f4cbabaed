// Where attachment bytes live: a folder on the local disk or an S3 bucket. Files are
// addressed by an opaque storage key chosen by the caller and move through the backend
// as streams, in bounded chunks: nothing proportional to a file's size is held in memory.
//
// Thread-safety: every Backend may be called from many threads at once. A ByteSource is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/reader.hpp"

namespace tw::storage {

// A key that is empty, too long, holds a path separator or a control character, or
// begins with "." (reserved for files being written).
inline const Sentinel ErrInvalidKey{"storage: invalid key"};
// Every refusal of a move destination wraps this.
inline const Sentinel ErrUnusableDestination{"storage: unusable destination"};

// Stored files move through the backend as the readers of base.
using ByteSource = ByteReader;
using StringSource = StringReader;

class Backend {
 public:
  virtual ~Backend() = default;

  // Removes the file; a key that was never stored counts as success.
  virtual Result<> Delete(const Context& ctx, const std::string& key) = 0;

  // A stream over the stored file. A missing file fails here, with kind ErrNotExist, so
  // a caller can answer "not found" before it has sent anything. The context also
  // governs the stream's reads.
  virtual Result<std::unique_ptr<ByteSource>> Open(const Context& ctx, const std::string& key) = 0;

  // Stores everything `src` yields under `key` (replacing an earlier file) and returns
  // the number of bytes stored. All or nothing: when reading the source, writing, or the
  // context fails part-way, no file (nor a part of one) is left under the key, and an
  // earlier file under the key is kept.
  virtual Result<int64_t> Save(const Context& ctx, const std::string& key, ByteSource& src) = 0;
};

// Success when `key` is usable as a storage key; ErrInvalidKey otherwise.
Result<> CheckKey(std::string_view key);

// True for the two forms of key the attachment service makes: a UUID in its canonical
// lowercase form, and 64 lowercase hexadecimal digits (a SHA-256). Clean-up of a store
// touches nothing else, so a folder or bucket shared with other files keeps them.
bool IsGeneratedKey(std::string_view key);

}  // namespace tw::storage
