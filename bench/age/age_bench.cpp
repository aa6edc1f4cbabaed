// The age format's streaming writer and reader as a command that works like the age
// command on files, so that run.sh can time both on the same file:
//
//   tw_age_bench encrypt RECIPIENT IN OUT    (RECIPIENT: age1…)
//   tw_age_bench decrypt KEYFILE IN OUT      (KEYFILE: AGE-SECRET-KEY-1… on a line)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backup/age.hpp"
#include "backup/age_x25519.hpp"
#include "base/file.hpp"

namespace {

using tw::Result;

// Caps each read from the input at 1 MiB, and is also the size asked of the age reader when
// decrypting, so data moves in pieces of at most 1 MiB.
constexpr size_t kReadSize = 1 << 20;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "tw_age_bench: %s\n", what.c_str());
  std::exit(1);
}

class FdReader final : public tw::ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  // Returns at most min(max, 1 MiB) bytes and retries a read interrupted by a signal; at end of
  // file read returns 0, so the string comes back empty, which the loops in encrypt and decrypt
  // take as the end of the input.
  Result<std::string> Read(size_t max) override {
    std::string buf(std::min(max, kReadSize), '\0');
    ssize_t n;
    do n = ::read(fd_, buf.data(), buf.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) return tw::Unexpected(tw::SysError("read", "input", errno));
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

 private:
  int fd_;
};

// A single write may take only part of the buffer, so the loop drops the bytes written and repeats
// until nothing is left, retrying on EINTR.
Result<> writeAll(int fd, std::string_view b) {
  while (!b.empty()) {
    ssize_t n = ::write(fd, b.data(), b.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tw::Unexpected(tw::SysError("write", "output", errno));
    b.remove_prefix(static_cast<size_t>(n));
  }
  return tw::Ok();
}

int openOrDie(const char* path, int flags) {
  // The 0600 mode only matters when O_CREAT creates the output file; opening the input ignores it.
  int fd = ::open(path, flags, 0600);
  if (fd < 0) die(std::string("open ") + path);
  return fd;
}

Result<> encrypt(const std::string& recipient, int in, int out) {
  TW_ASSIGN_OR_RETURN(auto to, tw::backup::X25519Recipient::Parse(recipient));
  // The sink lambda is how every encrypted byte reaches the output file, through writeAll.
  TW_ASSIGN_OR_RETURN(auto w, tw::backup::Encrypt([out](std::string_view b) { return writeAll(out, b); }, {&to}));
  FdReader src(in);
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::string piece, src.Read(kReadSize));
    if (piece.empty()) break;
    TW_TRY(w->Write(piece));
  }
  // The stream is finished only by Close, and its result is returned, so a failure while finishing
  // reaches main as an error.
  return w->Close();
}

Result<> decrypt(const std::string& keyFile, int in, int out) {
  TW_ASSIGN_OR_RETURN(std::string text, tw::ReadWholeFile(keyFile));
  size_t at = text.find("AGE-SECRET-KEY-1");
  if (at == std::string::npos) return tw::Unexpected(tw::Error::New("no identity in the key file"));
  // The key runs from the marker to the next newline; with no newline, find returns npos and npos
  // - at makes substr take the rest of the text.
  TW_ASSIGN_OR_RETURN(auto id, tw::backup::X25519Identity::Parse(text.substr(at, text.find('\n', at) - at)));
  FdReader src(in);
  TW_ASSIGN_OR_RETURN(auto r, tw::backup::Decrypt(src, {&id}));
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::string piece, r->Read(kReadSize));
    if (piece.empty()) return tw::Ok();
    TW_TRY(writeAll(out, piece));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) die("usage: tw_age_bench encrypt|decrypt RECIPIENT|KEYFILE IN OUT");
  std::string mode = argv[1];
  int in = openOrDie(argv[3], O_RDONLY);
  // Both files are opened before the mode is checked, so even an unknown mode creates or truncates
  // OUT.
  int out = openOrDie(argv[4], O_WRONLY | O_CREAT | O_TRUNC);
  Result<> r = mode == "encrypt"   ? encrypt(argv[2], in, out)
               : mode == "decrypt" ? decrypt(argv[2], in, out)
                                   : tw::Unexpected(tw::Error::New("unknown mode " + mode));
  if (!r) die(r.error().message());
  // Checked because a write error can still be reported on close; the input descriptor is left for
  // process exit to release.
  if (::close(out) != 0) die("close output");
  return 0;
}
