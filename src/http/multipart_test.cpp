// The multipart reader over bodies cut into pieces of every size: well-formed forms with
// their odd corners, and each kind of malformed or truncated body.
#include "http/multipart.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tw::http {
namespace {

// Yields the data in pieces of at most `piece` bytes.
class PieceReader final : public ByteReader {
 public:
  PieceReader(std::string data, size_t piece) : data_(std::move(data)), piece_(piece) {}
  // Returns min(max, piece_) bytes starting at off_, and an empty string once off_ reaches the
  // end, because substr at size() is empty; that empty read is how the multipart reader sees the
  // body's end.
  Result<std::string> Read(size_t max) override {
    std::string out = data_.substr(off_, std::min(max, piece_));
    off_ += out.size();
    return out;
  }
  // Bytes not yet handed out. readAll requires this to be zero, which shows that NextPart drained
  // the epilogue after the closing boundary.
  size_t left() const { return data_.size() - off_; }

 private:
  std::string data_;
  size_t piece_;
  size_t off_ = 0;
};

// One parsed part as the tests compare it; the defaulted == compares all four fields, so a wrong
// name, file name, Content-Type or content fails the case.
struct Got {
  std::string name, fileName, contentType, data;
  bool operator==(const Got&) const = default;
};
// Prints the data's size rather than the data itself, so a failed comparison of the 300000-byte
// file stays readable.
std::ostream& operator<<(std::ostream& os, const Got& g) {
  return os << "{" << g.name << ", " << g.fileName << ", " << g.contentType << ", " << g.data.size() << " bytes}";
}

// Every part, read `readSize` bytes at a time; or the error's text.
Result<std::vector<Got>> readAll(const std::string& body, size_t piece, size_t readSize, MultipartLimits limits = {}) {
  PieceReader src(body, piece);
  // The boundary XyZ matches the one used by the part helper and kEnd below.
  MultipartReader form(src, "XyZ", limits);
  std::vector<Got> out;
  while (true) {
    // A null part means the closing boundary was read. Any error, whether from the body's shape or
    // from src, becomes readAll's own error at once.
    TW_ASSIGN_OR_RETURN(MultipartReader::Part * part, form.NextPart());
    if (!part) break;
    Got g{part->FormName(), part->FileName(), part->headers().Get("Content-Type"), ""};
    while (true) {
      // An empty chunk marks the part's end. Reading every part to that point means the test
      // checks Read's output rather than the skipping inside NextPart.
      TW_ASSIGN_OR_RETURN(std::string chunk, part->Read(readSize));
      if (chunk.empty()) break;
      g.data += chunk;
    }
    out.push_back(std::move(g));
  }
  // Turns a return of null from NextPart that left bytes unread into a failure.
  if (src.left() != 0) return Unexpected(Error::New("body not read to its end"));
  return out;
}

// Builds one part as it appears after the preamble: the dash-boundary line, headers that each
// already end in CRLF, the blank line, the content, and the CRLF that belongs to the next
// delimiter. For example, part("", "1") gives "--XyZ\r\n\r\n1\r\n".
std::string part(const std::string& headers, const std::string& content) {
  return "--XyZ\r\n" + headers + "\r\n" + content + "\r\n";
}
// The closing delimiter. Its leading CRLF comes from the preceding part(), so an empty form is
// this line alone.
const std::string kEnd = "--XyZ--\r\n";

// Deterministic bytes whose values cycle through 0..250, so the content includes NUL, CR, LF and
// '-' and can hold fragments that look like a delimiter.
std::string binary(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) % 251);
  return s;
}

TEST(Multipart, ReadsWellFormedBodiesInPiecesOfAnySize) {
  // 300000 bytes is larger than every piece size below except 1 << 20, so the file part has to be
  // streamed across many fills.
  const std::string big = binary(300000);
  struct Case {
    std::string name, body;
    std::vector<Got> want;
  };
  // Content that only starts like a delimiter stays content, because the boundary must follow CRLF
  // and "--" and then be followed by a line end, "--" or padding. Padding after a boundary and a
  // closing delimiter without CRLF are both accepted. File names lose path elements only at '/',
  // so the backslashed name is kept whole, and filename* is preferred over filename.
  const Case cases[] = {
      {"a field and a file",
       part("Content-Disposition: form-data; name=\"fieldKey\"\r\n", "cover") +
           part("Content-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n",
                big) +
           kEnd,
       {{"fieldKey", "", "", "cover"}, {"file", "a.png", "image/png", big}}},
      {"preamble and epilogue are dropped",
       "This is a preamble.\r\n" + part("Content-Disposition: form-data; name=a\r\n", "1") + "--XyZ--\r\nepilogue",
       {{"a", "", "", "1"}}},
      {"text that only begins like the boundary is content",
       part("Content-Disposition: form-data; name=a\r\n", "x\r\n--XyZz\r\n--XyZ-x\r\n--XyZ y\r\n") + kEnd,
       {{"a", "", "", "x\r\n--XyZz\r\n--XyZ-x\r\n--XyZ y\r\n"}}},
      {"the boundary without a line end before it is content",
       part("Content-Disposition: form-data; name=a\r\n", "--XyZ\r\nx--XyZ--") + kEnd,
       {{"a", "", "", "--XyZ\r\nx--XyZ--"}}},
      {"empty content, no headers, padding after a boundary",
       "--XyZ  \t\r\nContent-Disposition: form-data; name=e\r\n\r\n\r\n--XyZ\r\n\r\nbare\r\n--XyZ--",
       {{"e", "", "", ""}, {"", "", "", "bare"}}},
      {"file names keep their last path element and their escapes",
       part("Content-Disposition: form-data; name=f; filename=\"../../etc/passwd\"\r\n", "1") +
           part("Content-Disposition: form-data; name=f; filename=\"a\\\"b.txt\"\r\n", "2") +
           part("Content-Disposition: form-data; name=f; filename=\"C:\\dir\\c.txt\"\r\n", "3") +
           part("Content-Disposition: form-data; name=f; filename=\"x\"; filename*=UTF-8''%E4%BD%A0.txt\r\n", "4") +
           part("content-disposition: FORM-DATA; NAME=f; filename=\"\"\r\n", "5") + kEnd,
       {{"f", "passwd", "", "1"},
        {"f", "a\"b.txt", "", "2"},
        {"f", "C:\\dir\\c.txt", "", "3"},
        {"f", "\xE4\xBD\xA0.txt", "", "4"},
        {"f", "", "", "5"}}},
      {"an empty form", kEnd, {}},
  };
  for (const auto& c : cases) {
    // Pieces of 1 and 7 bytes split every delimiter, header line and CRLF across reads, while 4096
    // and 1 << 20 deliver large runs at once. Read sizes likewise run from one byte to more than
    // any part holds.
    for (size_t piece : {1, 7, 4096, 1 << 20}) {
      for (size_t readSize : {1, 5000, 1 << 20}) {
        if (piece == 1 && readSize == 1 && c.body.size() > 10000) continue;  // slow, adds nothing
        SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece) + ", reads of " + std::to_string(readSize));
        auto got = readAll(c.body, piece, readSize);
        // The ASSERT stops this run before *got is read on an error, and prints the reader's
        // message.
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, c.want);
      }
    }
  }
}

TEST(Multipart, RefusesMalformedAndTruncatedBodies) {
  const std::string file = "Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n";
  struct Case {
    std::string name, body, error;
  };
  const Case cases[] = {
      {"empty body", "", "multipart: body ended before the closing boundary"},
      {"no boundary at all", "just some text", "multipart: body ended before the closing boundary"},
      {"ends inside a part", "--XyZ\r\n" + file + "\r\n" + binary(100000),
       "multipart: body ended before the closing boundary"},
      {"ends after a part's boundary", part(file, "abc") + "--XyZ",
       "multipart: body ended before the closing boundary"},
      {"ends inside the closing boundary", part(file, "abc") + "--XyZ-",
       "multipart: body ended before the closing boundary"},
      {"ends inside a header", "--XyZ\r\nContent-Disposition: form-da", "multipart: body ended inside a part header"},
      {"header too large", "--XyZ\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\nx\r\n" + kEnd,
       "multipart: part header too large"},
      {"many small headers too large",
       "--XyZ\r\n" +
           [] {
             std::string h;
             for (int i = 0; i < 2000; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
             return h;
           }() +
           "\r\nx\r\n" + kEnd,
       "multipart: part header too large"},
      {"header without a colon", "--XyZ\r\nnot a header\r\n\r\nx\r\n" + kEnd, "multipart: malformed part header"},
      {"folded header", "--XyZ\r\n" + file + " continued\r\n\r\nx\r\n" + kEnd, "multipart: malformed part header"},
      {"bare line feed in a header", "--XyZ\r\nX-A: a\nb\r\n\r\nx\r\n" + kEnd, "multipart: malformed part header"},
      {"unterminated quote", part("Content-Disposition: form-data; name=\"file\r\n", "x") + kEnd,
       "multipart: malformed Content-Disposition: unterminated quoted string"},
      {"too many parts", part("", "1") + part("", "2") + part("", "3") + part("", "4") + kEnd,
       "multipart: too many parts"},
      {"endless padding after a boundary", "--XyZ" + std::string(1000, ' ') + "\r\n\r\nx\r\n" + kEnd,
       "multipart: malformed boundary line"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {1, 13, 1 << 20}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      // maxParts = 3 makes the four-part case fail on its fourth part while every other case stays
      // under the limit. The 16 KiB header limit is reached both by one 20000-byte line and by
      // 2000 short lines of about 8 to 11 bytes each.
      auto got = readAll(c.body, piece, 4096, MultipartLimits{.maxHeaderBytes = 16 * 1024, .maxParts = 3});
      // If parsing wrongly succeeds, got holds the parts, so the message shows how many were
      // accepted.
      ASSERT_FALSE(got) << "parsed " << got->size() << " parts";
      // Every failure of the body's shape must be of kind ErrMultipart, and the exact text shows
      // which check fired.
      EXPECT_TRUE(Is(got.error(), ErrMultipart));
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(Multipart, ReaderFailuresPassThrough) {
  class Broken final : public ByteReader {
   public:
    // Sends one piece holding a part's headers and some content but no delimiter, then fails every
    // later read, as a client that leaves mid-upload would.
    Result<std::string> Read(size_t) override {
      if (sent_) return Unexpected(Error::New("client went away"));
      sent_ = true;
      return std::string("--XyZ\r\nContent-Disposition: form-data; name=file\r\n\r\nsome bytes");
    }
    bool sent_ = false;
  } src;
  MultipartReader form(src, "XyZ");
  auto part = form.NextPart();
  // The first NextPart succeeds on the headers alone; no content is needed yet.
  ASSERT_TRUE(part && *part);
  std::string got;
  Result<std::string> r = std::string();
  while ((r = (*part)->Read(3)) && !r->empty()) got += *r;
  // The loop must end on the error rather than on an empty read, so a truncated part is never
  // taken for a complete one.
  ASSERT_FALSE(r);
  // The underlying reader's error reaches the caller with its own text.
  EXPECT_EQ(r.error().message(), "client went away");
  // The last bytes could have begun a boundary, so they were never handed out.
  EXPECT_TRUE(std::string("some bytes").starts_with(got)) << got;
  // Once the body reader has failed, both the part and the form keep failing instead of resuming
  // or reporting an end.
  EXPECT_FALSE((*part)->Read(3));
  EXPECT_FALSE(form.NextPart());
}

TEST(Multipart, BoundaryFromContentType) {
  struct Case {
    std::string contentType, boundary, error;
  };
  // Type and parameter names match regardless of case, and quoted values keep spaces, ':', '=' and
  // '?'. A 70-character boundary is accepted and a 71-character one refused. An empty,
  // space-ending or '@'-bearing boundary is invalid, while a missing, empty or repeated parameter
  // fails earlier, as a Content-Type parse error.
  const Case cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW", "----WebKitFormBoundary7MA4YWxkTrZu0gW",
       ""},
      {"Multipart/Form-Data ; charset=utf-8; BOUNDARY=\"a b:c=d?\"", "a b:c=d?", ""},
      {"multipart/form-data; boundary=" + std::string(70, 'b'), std::string(70, 'b'), ""},
      {"", "", "multipart: request Content-Type isn't multipart/form-data"},
      {"application/json", "", "multipart: request Content-Type isn't multipart/form-data"},
      {"multipart/mixed; boundary=abc", "", "multipart: request Content-Type isn't multipart/form-data"},
      {"multipart/form-data", "", "multipart: no boundary in Content-Type"},
      {"multipart/form-data; charset=utf-8", "", "multipart: no boundary in Content-Type"},
      {"multipart/form-data; boundary=", "", "multipart: malformed Content-Type: missing value"},
      {"multipart/form-data; boundary=\"abc", "", "multipart: malformed Content-Type: unterminated quoted string"},
      {"multipart/form-data; boundary=a; boundary=b", "",
       "multipart: malformed Content-Type: duplicate parameter name"},
      {"multipart/form-data; boundary=\"\"", "", "multipart: invalid boundary in Content-Type"},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), "", "multipart: invalid boundary in Content-Type"},
      {"multipart/form-data; boundary=\"ab \"", "", "multipart: invalid boundary in Content-Type"},
      {"multipart/form-data; boundary=\"a@b\"", "", "multipart: invalid boundary in Content-Type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    auto b = MultipartBoundary(c.contentType);
    // An empty expected error marks a case that must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(b) << b.error().message();
      EXPECT_EQ(*b, c.boundary);
    } else {
      ASSERT_FALSE(b);
      EXPECT_TRUE(Is(b.error(), ErrMultipart));
      EXPECT_EQ(b.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace tw::http
