/*
 * HTTP handlers for the module catalog. GET and PUT read and replace the caller's installed list.
 * Upload and remove go through Packages and answer with the module or the kept templates, together
 * with the rebuilt state. Export sends one module file as an attachment. Each successful change
 * ends by rebuilding the state from the registry and the store, so the client receives the
 * catalog, the installed ids, the chosen set and the field types in one answer.
 */
#include "modules/handlers.hpp"

#include "auth/request_values.hpp"
#include "base/log.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"
#include "templates/model.hpp"

namespace tw::modules {
namespace {

struct putRequest {
  std::vector<std::string> Installed;
};

// Binds the JSON key "installed" to putRequest::Installed.
const http::Binder<putRequest> kPut("putRequest", {http::Field("Installed", "installed", &putRequest::Installed)});

// Maps sentinel errors to statuses: 400 for an invalid module, 403 for a module that is not the
// caller's, and 404 with a fixed message for an unknown module. Errors not listed here are left to
// WriteServiceError.
const http::ErrorRule kErrors[] = {
    {&ErrInvalidModule, 400, nullptr, true},
    {&ErrNotYours, 403, nullptr, true},
    {&ErrNoSuchModule, 404, "没有这个模块"},
};

// The real error and the step name go only to the log. The client gets a generic 500.
void internalError(http::ResponseWriter& w, const char* step, const Error& err) {
  log::Printf("modules: %s: %v", step, err);
  http::WriteError(w, 500, "internal error");
}

}  // namespace

void writeError(http::ResponseWriter& w, const Error& err) {
  // %w keeps the sentinel reachable for the rules above and adds the "change:" prefix to the
  // message.
  http::WriteServiceError(w, Errorf("change: %w", err), kErrors, "modules");
}

Result<nlohmann::ordered_json> Handlers::state(const auth::Caller& caller) {
  TW_ASSIGN_OR_RETURN(auto installed, store_.Installed(caller.userID));
  nlohmann::ordered_json out;
  auto& catalog = out["catalog"] = nlohmann::ordered_json::array();
  for (const Module& m : registry_.All()) {
    nlohmann::ordered_json view = ToJSON(m);
    // canManage appears only on uploaded modules whose uploader the caller owns or administers. It
    // is never sent as false, only left out.
    if (m.Source == kSourceUploaded && caller.OwnsOrAdministers(m.UploadedBy)) view["canManage"] = true;
    catalog.push_back(std::move(view));
  }
  out["installed"] = installed.ids;
  out["chosen"] = installed.chosen;
  // The field types the client may offer, in this fixed order.
  auto& types = out["fieldTypes"] = nlohmann::ordered_json::array();
  for (const char* t : {"text", "textarea", "markdown", "code", "url", "number", "secret", "password", "select", "file",
                        "image", "video", "stringlist", "reference"}) {
    types.push_back(t);
  }
  return out;
}

void Handlers::writeState(http::ResponseWriter& w, const auth::Caller& caller) {
  auto view = state(caller);
  if (!view) return internalError(w, "read", view.error());
  http::WriteJSON(w, 200, *view);
}

void Handlers::Get(http::ResponseWriter& w, http::Request& r) { writeState(w, auth::CallerOf(r)); }

void Handlers::Put(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kPut);
  if (!req) return;
  // Every id is checked against the registry before anything is saved. One unknown id rejects the
  // whole list with 400, and Save is not called.
  for (const std::string& id : req->Installed) {
    if (!registry_.Get(id)) return http::WriteError(w, 400, "没有这个模块：" + id);
  }
  auth::Caller caller = auth::CallerOf(r);
  if (auto saved = store_.Save(caller.userID, req->Installed); !saved) return internalError(w, "save", saved.error());
  writeState(w, caller);
}

void Handlers::Upload(http::ResponseWriter& w, http::Request& r) {
  auth::Caller caller = auth::CallerOf(r);
  auto m = packages_.Upload(caller, r.body);
  if (!m) return writeError(w, m.error());
  auto view = state(caller);
  if (!view) return internalError(w, "read", view.error());
  nlohmann::ordered_json out;
  out["module"] = ToJSON(*m);
  out["state"] = std::move(*view);
  http::WriteJSON(w, 200, out);
}

void Handlers::Export(http::ResponseWriter& w, http::Request& r) {
  const std::string id = r.Param("id");
  auto file = packages_.Export(id);
  if (!file) return writeError(w, file.error());
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  // The id passed the module file's rules (lowercase letters, digits and "-"), so it is
  // safe inside the quoted file name.
  w.Header().Set("Content-Disposition", Sprintf("attachment; filename=\"%s.module.json\"", id));
  w.WriteHeader(200);
  (void)w.Write(*file);  // a failed write means the client left; nothing more to do
}

void Handlers::Remove(http::ResponseWriter& w, http::Request& r) {
  auth::Caller caller = auth::CallerOf(r);
  // On success Remove returns the templates that were kept. They are sent back as keptTemplates
  // next to the new state.
  auto kept = packages_.Remove(caller, r.Param("id"));
  if (!kept) return writeError(w, kept.error());
  auto view = state(caller);
  if (!view) return internalError(w, "read", view.error());
  nlohmann::ordered_json out;
  out["keptTemplates"] = *kept;
  out["state"] = std::move(*view);
  http::WriteJSON(w, 200, out);
}

// Uploads and removals write templates and reload the registry: they run on the worker pool.
void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware&) {
  using http::Mode;
  in.GET("/api/modules", http::Bind(this, &Handlers::Get));
  in.PUT("/api/modules", http::Bind(this, &Handlers::Put));
  // The body limit is one byte above kMaxManifestBytes, the size ParseManifest rejects beyond.
  in.POST("/api/modules/packages", http::Bind(this, &Handlers::Upload),
          {.mode = Mode::Blocking, .maxBody = kMaxManifestBytes + 1});
  in.GET("/api/modules/packages/:id", http::Bind(this, &Handlers::Export));
  in.DELETE("/api/modules/packages/:id", http::Bind(this, &Handlers::Remove), {.mode = Mode::Blocking});
}

}  // namespace tw::modules
