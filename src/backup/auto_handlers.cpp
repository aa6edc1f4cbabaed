/*
 * Serves the automatic-backup settings over HTTP. Each handler checks the JSON body's field types,
 * calls the shared Auto runner, and answers with writeStatus. writeStatus builds the answer from
 * the settings file's own JSON text, then adds the default keep count, the next run time and
 * folder suggestions. Failures from Auto go through writeError, which maps the error kinds in
 * kErrors to 400 and sends any other failure with its own text.
 */
#include "backup/auto_handlers.hpp"

#include <nlohmann/json.hpp>

#include "backup/restore.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"

namespace tw::backup {
namespace {

// Each entry pairs an error kind with 400; two of them also carry a text for the administrator.
const http::ErrorRule kErrors[] = {
    {&ErrPassphraseTooShort, 400, "口令至少 10 个字"},
    {&ErrBadFolder, 400},
    {&ErrBadKeep, 400},
    {&ErrWrongPassphrase, 400, "口令不对,或者钥匙文件坏了"},
};

// The table's answer for the errors it names; any other failure answers `status` with
// the error's own text, which is about the administrator's own folder and settings.
void writeError(http::ResponseWriter& w, const Error& err, int status = 500) {
  // The loop only decides whether any kind matches; the whole table then goes to
  // WriteServiceError, which picks the matching rule.
  for (const http::ErrorRule& rule : kErrors) {
    if (Is(err, *rule.kind)) return http::WriteServiceError(w, err, kErrors, "backup");
  }
  http::WriteError(w, status, err.message());
}

// The body as a JSON object, or nothing when it is not one.
std::optional<nlohmann::json> object(const std::string& body) {
  // With exceptions switched off, malformed JSON yields a discarded value instead of throwing.
  auto j = nlohmann::json::parse(body, nullptr, false);
  // Arrays, strings, numbers and null are refused as well, so callers can always look up members.
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// The member `key` when it is absent or of type `T`; false when it is of another type.
template <typename T>
bool member(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  // An absent member leaves `out` alone, so the caller's default stands: a missing "keep" stays 0,
  // which Enable turns into 14.
  if (it == j.end()) return true;
  try {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!it->is_string()) return false;
    } else {
      // A float such as 3.5, or a numeric string, is refused rather than converted.
      if (!it->is_number_integer()) return false;
    }
    out = it->get<T>();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

void AutoHandlers::RegisterRoutes(http::Router::Group& in, const http::Middleware& admin) {
  in.GET("/api/backup/auto", http::Bind(this, &AutoHandlers::Get), {.mode = http::Mode::Inline}, {admin});
  // Switching on and running write a whole backup within the request.
  in.POST("/api/backup/auto", http::Bind(this, &AutoHandlers::Enable), {.mode = http::Mode::Blocking}, {admin});
  in.PATCH("/api/backup/auto", http::Bind(this, &AutoHandlers::SetKeep), {.mode = http::Mode::Inline}, {admin});
  in.DELETE("/api/backup/auto", http::Bind(this, &AutoHandlers::Disable), {.mode = http::Mode::Inline}, {admin});
  in.POST("/api/backup/auto/run", http::Bind(this, &AutoHandlers::RunNow), {.mode = http::Mode::Blocking}, {admin});
  in.POST("/api/backup/auto/verify", http::Bind(this, &AutoHandlers::Verify), {.mode = http::Mode::Blocking}, {admin});
}

void AutoHandlers::writeStatus(http::ResponseWriter& w, const AutoConfig& c) {
  auto status = nlohmann::ordered_json::parse(AutoConfigJSON(c));
  // A Keep of 0 comes from settings never stored, so the answer shows the keep count a switch-on
  // would use.
  if (c.Keep == 0) status["keep"] = kDefaultKeep;
  // nextRun is left out while switched off.
  if (c.Enabled) status["nextRun"] = FormatTime(c.NextRun(auto_.Now()));
  // The suggestions are worked out again on every answer, from this machine's mount table and home
  // folder.
  status["suggestions"] = SuggestFolders();
  http::WriteJSON(w, 200, status);
}

void AutoHandlers::Get(http::ResponseWriter& w, http::Request&) {
  auto c = auto_.Config();
  if (!c) return writeError(w, c.error());
  writeStatus(w, *c);
}

void AutoHandlers::Enable(http::ResponseWriter& w, http::Request& r) {
  auto body = object(r.body);
  std::string dir, passphrase;
  int keep = 0;
  // Only wrong types are refused here; missing fields reach Enable as empty or 0, so an empty
  // passphrase fails there as too short.
  if (!body || !member(*body, "dir", dir) || !member(*body, "keep", keep) || !member(*body, "passphrase", passphrase)) {
    return http::WriteError(w, 400, "invalid request");
  }
  auto c = auto_.Enable(r.ctx, dir, keep, passphrase);
  if (!c) return writeError(w, c.error());
  writeStatus(w, *c);
}

void AutoHandlers::SetKeep(http::ResponseWriter& w, http::Request& r) {
  auto body = object(r.body);
  int keep = 0;
  if (!body || !member(*body, "keep", keep)) return http::WriteError(w, 400, "invalid request");
  auto c = auto_.SetKeep(keep);
  // Errors not in the table answer 400 here instead of 500.
  if (!c) return writeError(w, c.error(), 400);
  writeStatus(w, *c);
}

void AutoHandlers::Disable(http::ResponseWriter& w, http::Request& r) {
  if (auto c = auto_.Disable(); !c) return writeError(w, c.error());
  // Get reads the settings file again, so the answer is what was stored.
  Get(w, r);
}

// RunNow records a failure in LastError instead of returning it, so this always answers 200.
void AutoHandlers::RunNow(http::ResponseWriter& w, http::Request& r) { writeStatus(w, auto_.RunNow(r.ctx)); }

void AutoHandlers::Verify(http::ResponseWriter& w, http::Request& r) {
  auto body = object(r.body);
  std::string passphrase;
  if (!body || !member(*body, "passphrase", passphrase)) return http::WriteError(w, 400, "invalid request");
  auto c = auto_.VerifyLast(r.ctx, passphrase);
  if (!c) return writeError(w, c.error(), 400);
  writeStatus(w, *c);
}

}  // namespace tw::backup
