/*
 * Tests the age file format from key parsing to damaged payloads. Files are built with
 * EncryptToString or the streaming Encrypt writer and read back through Decrypt or DecryptString,
 * for both X25519 and scrypt recipients. Several tests then forge or corrupt bytes at offsets
 * worked out from the header text with payloadStart. Each failing case checks the sentinel the
 * error wraps and how much plaintext was handed out before the failure.
 */
#include "backup/age.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "backup/age_scrypt.hpp"
#include "backup/age_x25519.hpp"
#include "backup/bech32.hpp"
#include "backup/test_age.hpp"
#include "base/encoding.hpp"
#include "crypto/chacha20poly1305.hpp"
#include "crypto/kdf.hpp"

namespace tw::backup {
namespace {

// Work factor 10 keeps the round trips fast; the real one is covered against age itself.
constexpr int kTestWorkFactor = 10;
// One full chunk as it lies in the file: 64 KiB of ciphertext plus the 16-byte Poly1305 tag, so
// 65536 + 16 = 65552 bytes.
constexpr size_t kSealedChunk = kChunkSize + 16;

// EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void.
X25519Identity mustGenerate() {
  auto id = X25519Identity::Generate();
  EXPECT_TRUE(id) << id.error().message();
  return std::move(*id);
}

// A failed encryption gives an empty string, which the caller's later checks then report.
std::string mustEncrypt(std::string_view plain, const Recipient& to) {
  auto file = EncryptToString(plain, {&to});
  EXPECT_TRUE(file) << file.error().message();
  return file.value_or("");
}

// The offset of the payload nonce: just past the MAC line.
size_t payloadStart(const std::string& file) { return file.find('\n', file.find("\n--- ") + 1) + 1; }

// The example key pair of the age specification.
TEST(AgeKeys, SpecificationExampleAndRoundTrip) {
  // Parsing the secret and printing it again must give back the same text, and the public key
  // derived from it must match the one given alongside.
  const char* secret = "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";
  auto id = X25519Identity::Parse(secret);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->Public().String(), "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj");
  EXPECT_EQ(id->String().view(), secret);

  // A freshly generated identity must survive a print-and-parse round trip, for its secret and for
  // its public half.
  X25519Identity fresh = mustGenerate();
  auto again = X25519Identity::Parse(fresh.String().view());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Public().String(), fresh.Public().String());
  auto pub = X25519Recipient::Parse(fresh.Public().String());
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->String(), fresh.Public().String());
}

TEST(AgeKeys, ParseErrors) {
  const std::string secret = "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";
  const std::string pub = "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj";
  std::string badChecksum = secret;
  // One character of the data part is swapped for another valid one, so the text still decodes but
  // its checksum no longer holds.
  badChecksum[20] = badChecksum[20] == 'Q' ? 'P' : 'Q';
  std::string lower;
  // The same secret in lower case, which must be refused with a prefix error.
  for (char c : secret) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    bool identity;
    std::string want;  // in the message
  };
  // Every case must fail with ErrInvalidKey and name its cause; the 31-byte case is a well-formed
  // encoding with the "age" prefix that is one key byte short.
  for (const Case& c : std::vector<Case>{
           {badChecksum, true, "checksum"},
           {lower, true, "prefix"},    // an identity is upper case
           {pub, true, "prefix"},      // a recipient is no identity
           {secret, false, "prefix"},  // and the other way round
           {Bech32Encode("age", std::string(31, 'k')), false, "31 key bytes"},
           {"age1Zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj", false, "mixed case"},
           {"", false, "separator"},
       }) {
    SCOPED_TRACE(c.text);
    Error err = c.identity ? X25519Identity::Parse(c.text).error() : X25519Recipient::Parse(c.text).error();
    EXPECT_TRUE(Is(err, ErrInvalidKey)) << err.message();
    EXPECT_NE(err.message().find(c.want), std::string::npos) << err.message();
  }
}

// Sizes around the chunk boundaries, for both kinds of recipient: the file is exactly
// header, nonce, plaintext and one tag per chunk, so a 64 KiB file has one full final
// chunk and no empty one after it.
TEST(Age, RoundTrips) {
  X25519Identity id = mustGenerate();
  ScryptRecipient byPassphrase("correct horse battery staple", kTestWorkFactor);
  ScryptIdentity passphrase("correct horse battery staple");
  struct Kind {
    const Recipient* to;
    const Identity* with;
  };
  for (Kind kind : {Kind{&id.Public(), &id}, Kind{&byPassphrase, &passphrase}}) {
    for (size_t n :
         {size_t{0}, size_t{1}, kChunkSize - 1, kChunkSize, kChunkSize + 1, 3 * kChunkSize, size_t{3 << 20} + 7}) {
      SCOPED_TRACE(n);
      std::string plain = Pattern(n, static_cast<char>(n));
      std::string file = mustEncrypt(plain, *kind.to);
      // An empty plaintext still has one chunk, empty and final; otherwise the count rounds up, so
      // 65536 bytes give 1 chunk and 65537 give 2, with 32 bytes of tags.
      size_t chunks = n == 0 ? 1 : (n + kChunkSize - 1) / kChunkSize;
      EXPECT_EQ(file.size(), payloadStart(file) + kPayloadNonceSize + n + 16 * chunks);
      auto back = DecryptString(file, {kind.with});
      ASSERT_TRUE(back) << back.error().message();
      // Compares with == so that a mismatch reports only false instead of printing both strings,
      // which can be megabytes long.
      EXPECT_TRUE(*back == plain);
    }
  }
}

// Stanzas of unknown types are passed over, whatever their arguments and bodies, and
// the first identity that matches any stanza opens the file.
TEST(Age, SkipsUnknownStanzasAndTriesEveryIdentity) {
  // Yields two stanzas of unknown types: one with three arguments and a 200-byte body, one with no
  // argument and an empty body.
  class Grease final : public Recipient {
   public:
    Result<std::vector<Stanza>> Wrap(std::string_view) const override {
      return std::vector<Stanza>{{{"x.example/grease", "-_", "#"}, Pattern(200)}, {{"grease"}, ""}};
    }
  };
  Grease grease;
  X25519Identity a = mustGenerate(), b = mustGenerate(), other = mustGenerate();
  ScryptIdentity passphrase("irrelevant");
  auto file = EncryptToString("hello", {&grease, &a.Public(), &grease, &b.Public()});
  ASSERT_TRUE(file) << file.error().message();
  // The passphrase identity and `other` open none of the stanzas; only `b`, the last in the list,
  // does.
  auto back = DecryptString(*file, {&passphrase, &other, &b});
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, "hello");
}

TEST(Age, StreamsInBoundedMemory) {
  X25519Identity id = mustGenerate();
  // 2 MiB, exactly 32 full chunks.
  std::string plain = Pattern(2 << 20);

  // The writer passes on everything but the last chunk before it is closed.
  std::string file;
  auto w = Encrypt(
      [&file](std::string_view b) -> Result<> {
        file += b;
        return Ok();
      },
      {&id.Public()});
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->Write(plain));
  // Only 31 chunks have reached the sink, because the writer cannot tell whether the 32nd, the one
  // it holds, is final until Close.
  EXPECT_EQ(file.size(), payloadStart(file) + kPayloadNonceSize + 31 * kSealedChunk);
  ASSERT_TRUE((*w)->Close());
  // Once closed, the writer takes no more input.
  EXPECT_FALSE((*w)->Write("more"));

  // The reader takes from its source no more than the chunk it hands out and one byte.
  class Counting final : public ByteReader {
   public:
    explicit Counting(std::string data) : src_(std::move(data)) {}
    // Counts every byte pulled from the underlying reader.
    Result<std::string> Read(size_t max) override {
      TW_ASSIGN_OR_RETURN(std::string b, src_.Read(max));
      taken += b.size();
      return b;
    }
    size_t taken = 0;

   private:
    StringReader src_;
  };
  Counting src(file);
  auto r = Decrypt(src, {&id});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ((*r)->Read(1).value_or(""), plain.substr(0, 1));
  // The bound is the header, the payload nonce, one sealed chunk and one byte of lookahead, which
  // tells whether that chunk is the last.
  EXPECT_LE(src.taken, payloadStart(file) + kPayloadNonceSize + kSealedChunk + 1);
}

TEST(Age, SinkFailureStopsTheWriter) {
  X25519Identity id = mustGenerate();
  int calls = 0;
  auto w = Encrypt(
      [&calls](std::string_view) -> Result<> {
        // The first two sink calls, the header and the nonce, succeed; every later call fails.
        if (++calls > 2) return Unexpected(Error::New("disk full"));
        return Ok();
      },
      {&id.Public()});
  ASSERT_TRUE(w);  // header and nonce went through
  // Three chunks of input: sealing the first chunk makes the third sink call, which fails.
  auto failed = (*w)->Write(Pattern(3 * kChunkSize));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "disk full");
  // After a sink failure both Write and Close keep failing.
  EXPECT_FALSE((*w)->Write("x"));
  EXPECT_FALSE((*w)->Close());
}

TEST(Age, PassphraseMustBeAlone) {
  X25519Identity id = mustGenerate();
  ScryptRecipient byPassphrase("passphrase", kTestWorkFactor);
  // A scrypt recipient must be the only recipient, even when the second one is the same passphrase
  // again.
  EXPECT_FALSE(EncryptToString("x", {&byPassphrase, &id.Public()}));
  EXPECT_FALSE(EncryptToString("x", {&byPassphrase, &byPassphrase}));
}

// A chunk sequence the writer never makes, sealed with the right key: a full chunk
// followed by an empty final one. The format allows an empty final chunk only as the
// whole payload of an empty file.
TEST(Age, RefusesEmptyFinalChunkAfterData) {
  // Wraps another recipient and records the file key it is given, so that the test can derive the
  // payload key itself.
  class Capture final : public Recipient {
   public:
    explicit Capture(const Recipient& inner) : inner_(inner) {}
    Result<std::vector<Stanza>> Wrap(std::string_view fileKey) const override {
      key = std::string(fileKey);
      return inner_.Wrap(fileKey);
    }
    // Mutable because Wrap is const.
    mutable std::string key;

   private:
    const Recipient& inner_;
  };
  X25519Identity id = mustGenerate();
  Capture capture(id.Public());
  std::string plain = Pattern(kChunkSize);
  std::string file = mustEncrypt(plain, capture);
  size_t start = payloadStart(file);
  // Derived as the reader derives it: HKDF-SHA-256 of the file key, salted with the file's 16-byte
  // payload nonce, with "payload" as the info.
  auto payloadKey = crypto::HkdfSha256(capture.key, file.substr(start, kPayloadNonceSize), "payload");
  ASSERT_TRUE(payloadKey);
  auto aead = crypto::ChaCha20Poly1305::New(payloadKey->view());
  ASSERT_TRUE(aead);
  // An all-zero 12-byte nonce is chunk 0, not final.
  std::string nonce(12, '\0'), first, empty;
  ASSERT_TRUE(aead->Seal(nonce, plain, first));
  nonce[10] = 1;  // chunk 1
  nonce[11] = 1;  // final
  ASSERT_TRUE(aead->Seal(nonce, "", empty));
  // Header and nonce from a real file, then a full chunk sealed as non-final and an empty chunk
  // sealed as final with index 1; every tag is genuine.
  std::string forged = file.substr(0, start + kPayloadNonceSize) + first + empty;

  ChoppySource src(forged);
  auto r = Decrypt(src, {&id});
  ASSERT_TRUE(r) << r.error().message();
  std::string out;
  auto read = ReadAll(**r, out);
  ASSERT_FALSE(read);
  EXPECT_TRUE(Is(read.error(), ErrPayload)) << read.error().message();
}

// Each damaged or foreign file fails with its own kind of error, having handed out only
// the chunks that authenticated before the damage.
TEST(Age, RefusesDamagedFiles) {
  X25519Identity id = mustGenerate(), stranger = mustGenerate();
  ScryptRecipient byPassphrase("the passphrase", kTestWorkFactor);
  ScryptIdentity passphrase("the passphrase"), wrongPassphrase("not the passphrase");

  // 2 * 65536 + 1000 bytes give two full chunks and a final chunk of 1000 bytes; `full` is exactly
  // one full final chunk.
  const std::string three = mustEncrypt(Pattern(2 * kChunkSize + 1000), id.Public());  // 3 chunks
  const std::string full = mustEncrypt(Pattern(kChunkSize), id.Public());              // 1 full chunk
  const std::string sealed = mustEncrypt("secret", byPassphrase);
  const size_t h = payloadStart(three);
  const size_t chunk0 = h + kPayloadNonceSize;
  // argAt skips the 10 characters of "-> X25519 ", bodyAt is the start of the next line, and macAt
  // skips "\n--- " to the first character of the MAC.
  const size_t argAt = three.find("-> X25519 ") + 10;
  const size_t bodyAt = three.find('\n', argAt) + 1;
  const size_t macAt = three.find("\n--- ") + 5;

  // Flips the lowest bit of one byte.
  auto flip = [](std::string f, size_t at) {
    f[at] ^= 0x01;
    return f;
  };
  // The base64 character at `at` replaced with another valid one.
  auto otherChar = [](std::string f, size_t at) {
    f[at] = f[at] == 'A' ? 'B' : 'A';
    return f;
  };
  auto insert = [](std::string f, size_t at, const std::string& text) { return f.insert(at, text); };
  // 22 bytes: the offset just after the version line, where the first stanza begins.
  const size_t afterVersion = std::string_view("age-encryption.org/v1\n").size();
  // A one-stanza header whose MAC is never reached.
  auto header = [](const std::string& stanza) {
    // The 43 'A's stand in the MAC's place and 100 bytes follow, so that these cases fail while
    // the stanza is being read.
    return "age-encryption.org/v1\n" + stanza + "--- " + std::string(43, 'A') + "\n" + std::string(100, 'p');
  };
  // 16 bytes encode to 22 characters and 32 bytes to 43, raw base64 without padding.
  const std::string salt = Base64Encode(std::string(16, 's'), Base64::RawStd);
  const std::string body = Base64Encode(std::string(32, 'b'), Base64::RawStd) + "\n";
  std::string swapped = three;
  // Chunks 0 and 1 trade places; each still carries a genuine tag, but its nonce holds the wrong
  // index.
  swapped.replace(chunk0, kSealedChunk, three.substr(chunk0 + kSealedChunk, kSealedChunk));
  swapped.replace(chunk0 + kSealedChunk, kSealedChunk, three.substr(chunk0, kSealedChunk));
  // The X25519 body is 32 bytes in 43 characters: the last one carries two unused bits.
  std::string nonCanonical = three;
  size_t last = three.find('\n', bodyAt) - 1;
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 43 characters carry 258 bits for 256 key bits; XOR 1 on the alphabet index changes only the
  // lowest, unused bit, so the decoded bytes stay the same but the text is no longer the canonical
  // encoding.
  nonCanonical[last] = alphabet[alphabet.find(three[last]) ^ 1];

  struct Case {
    const char* name;
    std::string file;
    const Sentinel* want;
    // Plaintext bytes the reader must have handed out before the error, for example one full chunk
    // when chunk 1 is altered.
    size_t handedOut = 0;
    const Identity* with = nullptr;  // `id` when null
  };
  // The two trailing-byte cases differ. After the 1000-byte final chunk, the extra byte becomes
  // part of that chunk, which then fails to authenticate (ErrPayload). After a full final chunk,
  // the chunk authenticates and the extra byte is reported as trailing data.
  const std::vector<Case> cases = {
      {"not an age file", "hello\n" + three, &ErrMalformedHeader},
      {"empty file", "", &ErrMalformedHeader},
      {"other version", "age-encryption.org/v2" + three.substr(afterVersion - 1), &ErrUnsupportedVersion},
      {"armored",
       "\n-----BEGIN AGE ENCRYPTED FILE-----\n" + Base64Encode(three) + "\n-----END AGE ENCRYPTED FILE-----\n",
       &ErrArmored},
      {"CRLF line end", insert(three, bodyAt - 1, "\r"), &ErrMalformedHeader},
      {"stanza argument altered", otherChar(three, argAt), &ErrNoIdentityMatch},
      {"stanza body altered", otherChar(three, bodyAt), &ErrNoIdentityMatch},
      {"stanza body not canonical base64", nonCanonical, &ErrMalformedHeader},
      {"stanza body of 35 bytes", insert(three, bodyAt, "AAAA"), &ErrMalformedHeader},
      {"stanza inserted", insert(three, afterVersion, "-> grease\n\n"), &ErrHeaderMac},
      {"stanza without its final line", insert(three, afterVersion, "-> grease\n" + std::string(64, 'A') + "\n"),
       &ErrMalformedHeader},
      {"stanza line over 64 columns", insert(three, afterVersion, "-> grease\n" + std::string(68, 'A') + "\n\n"),
       &ErrMalformedHeader},
      {"empty stanza argument", insert(three, afterVersion, "-> grease  x\n\n"), &ErrMalformedHeader},
      {"no stanza", "age-encryption.org/v1\n" + three.substr(macAt - 4), &ErrMalformedHeader},
      {"MAC altered", otherChar(three, macAt), &ErrHeaderMac},
      {"MAC padded", insert(three, macAt + 43, "="), &ErrMalformedHeader},
      {"header cut short", three.substr(0, macAt), &ErrMalformedHeader},
      {"passphrase stanza beside another", insert(three, afterVersion, "-> scrypt " + salt + " 10\n" + body),
       &ErrMalformedHeader},
      {"scrypt work factor 23", header("-> scrypt " + salt + " 23\n" + body), &ErrWorkFactor, 0, &passphrase},
      {"scrypt work factor huge", header("-> scrypt " + salt + " 123456789012345678901\n" + body), &ErrWorkFactor, 0,
       &passphrase},
      {"scrypt work factor with a leading zero", header("-> scrypt " + salt + " 018\n" + body), &ErrMalformedHeader, 0,
       &passphrase},
      {"X25519 stanza with three arguments", header("-> X25519 " + salt + " 1\n" + body), &ErrMalformedHeader},
      {"wrong identity", three, &ErrNoIdentityMatch, 0, &stranger},
      {"wrong passphrase", sealed, &ErrNoIdentityMatch, 0, &wrongPassphrase},
      {"X25519 file opened with a passphrase", three, &ErrNoIdentityMatch, 0, &passphrase},
      {"nonce cut short", three.substr(0, h + 5), &ErrTruncated},
      {"no chunk", three.substr(0, chunk0), &ErrTruncated},
      {"nonce altered", flip(three, h + 3), &ErrPayload},
      {"chunk 0 altered", flip(three, chunk0 + 10), &ErrPayload},
      {"chunk 1 altered", flip(three, chunk0 + kSealedChunk + kChunkSize + 3), &ErrPayload, kChunkSize},
      {"final chunk altered", flip(three, three.size() - 1), &ErrPayload, 2 * kChunkSize},
      {"chunks swapped", swapped, &ErrPayload},
      {"cut at a chunk boundary", three.substr(0, chunk0 + 2 * kSealedChunk), &ErrTruncated, 2 * kChunkSize},
      {"cut inside a chunk", three.substr(0, chunk0 + kSealedChunk + 100), &ErrPayload, kChunkSize},
      {"trailing byte after a full final chunk", full + "x", &ErrTrailingData, kChunkSize},
      {"trailing chunk after the final one", full + full.substr(payloadStart(full) + kPayloadNonceSize),
       &ErrTrailingData, kChunkSize},
      {"trailing byte after a short final chunk", three + "x", &ErrPayload, 2 * kChunkSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChoppySource src(c.file);
    std::string out;
    // Runs Decrypt and ReadAll together so that a failure from either step lands in `got`, while
    // `out` keeps whatever plaintext came out before it.
    Result<> got = [&]() -> Result<> {
      TW_ASSIGN_OR_RETURN(auto r, Decrypt(src, {c.with ? c.with : &id}));
      return ReadAll(*r, out, 100000);
    }();
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), *c.want)) << got.error().message();
    EXPECT_EQ(out.size(), c.handedOut);
  }
}

}  // namespace
}  // namespace tw::backup
