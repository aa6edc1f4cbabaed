#include "backup/handlers.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "http/response.hpp"

namespace tw::backup {

void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware& admin) {
  // Streamed: the archive goes to the socket as it is written, for as long as that takes.
  in.POST("/api/backup", http::Bind(this, &Handlers::Download), {.mode = http::Mode::Stream}, {admin});
}

void Handlers::Download(http::ResponseWriter& w, http::Request& r) {
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return http::WriteError(w, 400, "invalid request");
  std::string passphrase;
  if (auto it = body.find("passphrase"); it != body.end()) {
    if (!it->is_string()) return http::WriteError(w, 400, "invalid request");
    passphrase = it->get<std::string>();
  }

  // The header goes out with the first bytes of the file, so that any failure before
  // them still gets an error answer.
  const std::string fileName = DefaultFileName(Now());
  bool started = false;
  Sink lazyHeaders = [&](std::string_view bytes) -> Result<> {
    if (!started) {
      w.Header().Set("Content-Type", "application/octet-stream");
      w.Header().Set("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
      w.Header().Set("Cache-Control", "no-store");
      w.WriteHeader(200);
      started = true;
    }
    return w.Write(bytes);
  };

  auto written = Write(r.ctx, lazyHeaders, passphrase, source_());
  if (!written && !started) {
    if (Is(written.error(), ErrPassphraseTooShort)) {
      return http::WriteError(w, 400, Sprintf("口令至少 %d 个字", kMinPassphraseChars));
    }
    return http::WriteError(w, 500, "备份失败: " + written.error().message());
  }
  if (!written) {
    log::Printf("backup: failed mid-stream: %v", written.error());
    return w.Abort();
  }
  log::Printf("backup: %d files, %d bytes, downloaded", written->Files, written->Bytes);
}

}  // namespace tw::backup
