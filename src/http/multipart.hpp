// A streaming reader of multipart/form-data bodies (RFC 7578 over RFC 2046). Parts are
// handed out one after the other as readers of their own bytes, straight from the body
// reader: nothing proportional to a part's size is buffered. Bounded by the limits below
// wherever a client could otherwise make it hold more.
//
//   auto boundary = MultipartBoundary(r.headers.Get("Content-Type"));
//   MultipartReader form(*r.bodyReader, *boundary);
//   while (true) {
//     TW_ASSIGN_OR_RETURN(MultipartReader::Part* part, form.NextPart());
//     if (!part) break;  // the closing boundary
//     ... part->FormName(), part->FileName(), part->Read(n) ...
//   }
//
// Every failure of the body's shape is of kind ErrMultipart with its own text; failures
// of the underlying reader are passed on unchanged. Not thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/reader.hpp"
#include "http/headers.hpp"

namespace tw::http {

inline const Sentinel ErrMultipart{"multipart: malformed body"};

struct MultipartLimits {
  size_t maxHeaderBytes = 16 * 1024;  // the header block of one part
  size_t maxParts = 1000;
};

// The boundary of a multipart/form-data Content-Type. Fails (ErrMultipart) when the type
// is another one, has no boundary, or the boundary breaks RFC 2046 (1 to 70 characters of
// its set, not ending in a space).
Result<std::string> MultipartBoundary(std::string_view contentType);

// The parameters of a header value such as Content-Type or Content-Disposition: the
// lowercased value before the first ";" and the parameters with lowercased names (quoted
// values unquoted). Fails on a malformed parameter list.
struct MediaType {
  std::string value;
  std::vector<std::pair<std::string, std::string>> params;
  // The parameter's value, or "" when absent.
  std::string Param(std::string_view name) const;
  bool HasParam(std::string_view name) const;
};
Result<MediaType> ParseMediaType(std::string_view header);

class MultipartReader {
 public:
  class Part final : public ByteReader {
   public:
    const Headers& headers() const { return headers_; }
    // The "name" of its Content-Disposition, "" when absent.
    const std::string& FormName() const { return name_; }
    // The last path element of the "filename" of its Content-Disposition, "" when absent.
    const std::string& FileName() const { return fileName_; }
    bool HasFileName() const { return hasFileName_; }
    // The part's own bytes; empty at the part's end.
    Result<std::string> Read(size_t max) override;

   private:
    friend class MultipartReader;
    explicit Part(MultipartReader& r) : reader_(r) {}
    MultipartReader& reader_;
    Headers headers_;
    std::string name_, fileName_;
    bool hasFileName_ = false;
  };

  MultipartReader(ByteReader& body, std::string boundary, MultipartLimits limits = {});
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  // The next part (what is left of the current one is skipped), or null once the closing
  // boundary has been read; the body after it is read to its end and dropped. The part
  // stays valid until the next call.
  Result<Part*> NextPart();

 private:
  enum class State { Preamble, InPart, Between, Done, Failed };
  // Where the next delimiter could start in buf_ after pos_: its offset when found; else
  // how far the bytes are certainly content.
  struct Scan {
    bool found = false;
    bool needMore = false;
    size_t end = 0;  // the delimiter's offset, or the end of certain content
  };

  Result<std::string> readPart(size_t max);
  Result<> skipPart();
  Result<> readDelimiterTail(bool& closing);
  Result<> readHeaders(Part& part);
  Result<bool> fill();
  Scan scan() const;
  void compact();
  Error fail(std::string message);

  ByteReader& body_;
  const std::string delimiter_;  // "\r\n--" + boundary
  const MultipartLimits limits_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  State state_ = State::Preamble;
  size_t parts_ = 0;
  Part part_{*this};
};

}  // namespace tw::http
