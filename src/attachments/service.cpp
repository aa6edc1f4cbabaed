/*
 * Implements the attachment rules over the repo, the storage backend, an access check and a sync
 * stamp. An upload first checks write access, then streams the body through HashingReader into the
 * backend under a new random key, and only then reads the rest of the form, writes the row and
 * releases the file the row replaced. Received records are stored under the hex of their content
 * hash, so equal bytes share one file across rows. Every path that drops a row hands the stored
 * file to ReleaseFiles, which deletes it only when no row names it any more.
 */
#include "attachments/service.hpp"

#include <openssl/evp.h>

#include <set>

#include "base/encoding.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"

namespace tw::attachments {
namespace {

// Passes bytes through while feeding them to SHA-256 and counting them; fails with
// ErrTooLarge once more than `limit` bytes have come (no limit when negative).
class HashingReader final : public ByteReader {
 public:
  // The digest context is created and started here and freed in the destructor; copying is deleted
  // so that two readers never free the same context.
  HashingReader(ByteReader& in, int64_t limit) : in_(in), limit_(limit), md_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(md_, EVP_sha256(), nullptr);
  }
  ~HashingReader() override { EVP_MD_CTX_free(md_); }
  HashingReader(const HashingReader&) = delete;
  HashingReader& operator=(const HashingReader&) = delete;

  // Counting comes before hashing, so the chunk that crosses the limit is neither hashed nor
  // passed on: with limit 5 and chunks of 3 and 3, the second Read reaches 6 and fails. An error
  // from `in_` returns early without setting tooLarge_.
  Result<std::string> Read(size_t max) override {
    TW_ASSIGN_OR_RETURN(std::string b, in_.Read(max));
    count_ += static_cast<int64_t>(b.size());
    if (limit_ >= 0 && count_ > limit_) {
      tooLarge_ = true;
      return Unexpected(ErrTooLarge);
    }
    EVP_DigestUpdate(md_, b.data(), b.size());
    return b;
  }

  // Upload asks this after Save fails, so going over the limit is reported as ErrTooLarge whatever
  // error Save made of the reader's failure.
  bool tooLarge() const { return tooLarge_; }
  // The digest of everything read; call once, after the end.
  std::string Digest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Gives the raw 32-byte SHA-256 value, not hex: PutFull compares it byte for byte with
    // ContentHash and hex-encodes it only to build the key.
    EVP_DigestFinal_ex(md_, out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
  }

 private:
  ByteReader& in_;
  const int64_t limit_;
  EVP_MD_CTX* md_;
  int64_t count_ = 0;
  bool tooLarge_ = false;
};

// Clean-up must happen even when the request that caused it has been cancelled.
const Context& background() {
  // A function-local static, so it is built once and its initialisation is thread-safe by the
  // language rules.
  static const Context ctx = Context::Background();
  return ctx;
}

}  // namespace

Result<Attachment> Service::Upload(const Context& ctx, const std::string& resourceID, const auth::Caller& caller,
                                   UploadPart& part, std::optional<std::string> fieldKey) {
  TW_ASSIGN_OR_RETURN(Access access, resources_.CanAccess(ctx, resourceID, caller));
  if (!access.write) return Unexpected(ErrForbidden);

  // A fresh key per upload means the new file is stored beside the file the field already has.
  // That old file is released only after the row that replaces it exists.
  const std::string key = uuid::NewV4();
  HashingReader src(*part.Body, kMaxUploadBytes);
  auto saved = backend_.Save(ctx, key, src);
  if (!saved) {
    // Checked first, so the limit error wins over whatever error Save returned.
    if (src.tooLarge()) return Unexpected(ErrTooLarge);
    return Unexpected(std::move(saved).error());
  }
  // Every failure after the file is stored goes through here. The file is deleted under the
  // background context, so a cancelled request still cleans up, and the caller gets the original
  // error, not the delete's.
  auto discard = [&](Error err) -> Result<Attachment> {
    if (auto d = backend_.Delete(background(), key); !d) {
      log::Printf("attachments: remove unused file %s: %v", key, d.error());
    }
    return Unexpected(std::move(err));
  };
  // Runs only after the file is stored because it reads what follows the file in the form. A field
  // key passed in by the caller wins over one found there.
  if (part.Finish) {
    auto late = part.Finish();
    if (!late) return discard(std::move(late).error());
    if (!fieldKey) fieldKey = std::move(*late);
  }

  Attachment a;
  a.ResourceID = resourceID;
  a.StoragePath = key;
  a.OriginalName = part.FileName;
  a.SizeBytes = *saved;
  a.MimeType = part.ContentType.empty() ? "application/octet-stream" : part.ContentType;
  a.UploadedBy = caller.userID;
  a.FieldKey = std::move(fieldKey);
  // Safe to finish now: Save has returned, so every byte has passed through `src`.
  a.ContentHash = src.Digest();
  // The insert and the removal of the field's earlier row share one transaction; the result is
  // that row's storage key, if there was one.
  auto replaced = repo_.CreateReplacingField(a);
  if (!replaced) return discard(std::move(replaced).error());
  // The old file goes only if no other row still names it. A received file can be shared, and then
  // it stays.
  if (*replaced) ReleaseFiles(background(), {**replaced});
  // A failed stamp fails the call, but the new row and its file are kept.
  TW_TRY(sync_.BumpSync(ctx, resourceID));
  return a;
}

Result<std::vector<Attachment>> Service::List(const Context& ctx, const std::string& resourceID,
                                              const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(Access access, resources_.CanAccess(ctx, resourceID, caller));
  if (!access.read) return Unexpected(ErrForbidden);
  return repo_.ListByResource(resourceID);
}

// Access is checked on the resource the row belongs to, which comes from the row itself. A missing
// row fails before any access check is made.
Result<Attachment> Service::readable(const Context& ctx, const std::string& id, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(Attachment a, repo_.GetByID(id));
  TW_ASSIGN_OR_RETURN(Access access, resources_.CanAccess(ctx, a.ResourceID, caller));
  if (!access.read) return Unexpected(ErrForbidden);
  return a;
}

Result<std::pair<Attachment, std::unique_ptr<ByteReader>>> Service::Download(const Context& ctx, const std::string& id,
                                                                             const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(Attachment a, readable(ctx, id, caller));
  TW_ASSIGN_OR_RETURN(std::unique_ptr<ByteReader> stream, backend_.Open(ctx, a.StoragePath));
  return std::make_pair(std::move(a), std::move(stream));
}

Result<std::pair<Attachment, imageVariantResult>> Service::DownloadVariant(const Context& ctx, const std::string& id,
                                                                           const auth::Caller& caller,
                                                                           const std::string& format,
                                                                           const imageDims& dims) {
  TW_ASSIGN_OR_RETURN(Attachment a, readable(ctx, id, caller));
  // Whether a conversion is possible at all is known from the name: the file is only
  // read when it is.
  const std::string ext = extOf(a.OriginalName);
  // Fails before the store is opened, so a conversion that cannot happen costs no read.
  TW_TRY(convertible(ext, format));
  // A drawing this large is not read at all: it has no variants.
  if (ext == "svg" && a.SizeBytes > kMaxDrawingBytes) return Unexpected(ErrNoConversion);
  // The store is passed as an opener, not as an open stream.
  TW_ASSIGN_OR_RETURN(imageVariantResult v,
                      imageVariant(ctx, [&]() { return backend_.Open(ctx, a.StoragePath); }, ext, format, dims));
  return std::make_pair(std::move(a), std::move(v));
}

Result<> Service::Delete(const Context& ctx, const std::string& id, const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(Attachment a, repo_.GetByID(id));
  TW_ASSIGN_OR_RETURN(Access access, resources_.CanAccess(ctx, a.ResourceID, caller));
  if (!access.write) return Unexpected(ErrForbidden);
  TW_TRY(repo_.Delete(id));
  // The row is gone whatever the stamp does: its file is released either way.
  auto bumped = sync_.BumpSync(ctx, a.ResourceID);
  ReleaseFiles(background(), {a.StoragePath});
  // The bump's error is reported only after the row and its file are already gone.
  return bumped;
}

Result<std::vector<Attachment>> Service::ListByResource(const Context&, const std::string& resourceID) {
  return repo_.ListByResource(resourceID);
}

// Only a missing row means false; any other repo error is passed on.
Result<bool> Service::HasContentHash(const Context&, const std::string& hash) {
  auto found = repo_.FindByContentHash(hash);
  if (found) return true;
  if (Is(found.error(), ErrAttachmentNotFound)) return false;
  return Unexpected(std::move(found).error());
}

Result<std::unique_ptr<ByteReader>> Service::OpenByContentHash(const Context& ctx, const std::string& hash) {
  TW_ASSIGN_OR_RETURN(Attachment a, repo_.FindByContentHash(hash));
  return backend_.Open(ctx, a.StoragePath);
}

Result<> Service::PutFull(const Context& ctx, Attachment& record, ByteReader* body) {
  // The hash names the stored file: anything but a SHA-256 digest is refused before it
  // becomes a storage key.
  if (record.ContentHash.size() != 32) {
    return Unexpected(Errorf("attachments: PutFull: content hash of %d bytes, expected 32",
                             static_cast<int64_t>(record.ContentHash.size())));
  }
  // When the bytes are already known, the record takes the existing row's key and size and `body`
  // is never read, so a peer need not send them again.
  auto found = repo_.FindByContentHash(record.ContentHash);
  if (found) {
    record.StoragePath = found->StoragePath;
    record.SizeBytes = found->SizeBytes;
  } else if (!Is(found.error(), ErrAttachmentNotFound)) {
    return Unexpected(std::move(found).error());
  } else if (!body) {
    return Unexpected(
        Errorf("attachments: PutFull: no local copy of hash %x and no body supplied", record.ContentHash));
  } else {
    // The 64 hex characters of the digest form the key, so the same bytes received twice map to
    // one file. The length check above keeps any other value out of the key.
    const std::string key = HexEncode(record.ContentHash);
    // A limit of -1 means no size limit for bodies received from peers.
    HashingReader src(*body, -1);
    TW_ASSIGN_OR_RETURN(int64_t n, backend_.Save(ctx, key, src));
    std::string digest = src.Digest();
    // Bytes that do not match their announced hash are removed at once and no row is written.
    if (digest != record.ContentHash) {
      if (auto d = backend_.Delete(background(), key); !d) {
        log::Printf("attachments: remove unused file %s: %v", key, d.error());
      }
      return Unexpected(
          Errorf("attachments: PutFull: received %d bytes hashing to %x, expected %x", n, digest, record.ContentHash));
    }
    record.StoragePath = key;
    record.SizeBytes = n;
  }
  // The record gets its new id and upload time here, and an uploader unknown on this node becomes
  // the resource's owner.
  return repo_.CreateReceived(record);
}

// `keys` is appended only after a row is deleted, so on a failure it holds exactly the keys of the
// rows removed so far, which the caller can still release.
Result<> Service::RemoveRows(const Context&, const std::vector<std::string>& ids, std::vector<std::string>& keys) {
  for (const std::string& id : ids) {
    auto a = repo_.GetByID(id);
    if (!a) {
      if (Is(a.error(), ErrAttachmentNotFound)) continue;
      return Unexpected(std::move(a).error());
    }
    TW_TRY(repo_.Delete(id));
    keys.push_back(a->StoragePath);
  }
  return Ok();
}

// `handled` skips empty keys and repeats. With keys {"", k, k}, the references of `k` are counted
// once and it is deleted at most once.
void Service::ReleaseFiles(const Context& ctx, const std::vector<std::string>& keys) {
  std::set<std::string> handled;
  for (const std::string& key : keys) {
    if (key.empty() || !handled.insert(key).second) continue;
    auto refs = repo_.References(key);
    if (!refs) {
      log::Printf("attachments: count references to %s: %v", key, refs.error());
      continue;
    }
    // Some row still names the key, so the shared file stays.
    if (*refs > 0) continue;
    if (auto d = backend_.Delete(ctx, key); !d) log::Printf("attachments: remove unused file %s: %v", key, d.error());
  }
}

}  // namespace tw::attachments
