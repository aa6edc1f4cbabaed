/*
 * Serves the file-format icon routes over HTTP. Create and Update bind the JSON body through
 * kIcon, convert it into the service's Input, and call Service; results are written as JSON using
 * the model's ToJSON. Service errors go to writeServiceError, which answers through the kErrors
 * table. RegisterRoutes leaves the list open and puts the admin middleware on the three routes
 * that change data.
 */
#include "fileicons/handlers.hpp"

#include "base/log.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"

namespace tw::fileicons {
namespace {

// Member names are the field names used in validation messages; the JSON keys are the camel-case
// names given in kIcon.
struct fileFormatIconRequest {
  std::string Extension, FormatName, Description, IconResourceID;
};

// Extension, FormatName and IconResourceID carry the "required" rule, so a missing or empty string
// fails binding with 400; Description may be left out.
const http::Binder<fileFormatIconRequest> kIcon(
    "fileFormatIconRequest",
    {http::Field("Extension", "extension", &fileFormatIconRequest::Extension, "required"),
     http::Field("FormatName", "formatName", &fileFormatIconRequest::FormatName, "required"),
     http::Field("Description", "description", &fileFormatIconRequest::Description),
     http::Field("IconResourceID", "iconResourceId", &fileFormatIconRequest::IconResourceID, "required")});

Input toInput(fileFormatIconRequest&& req) {
  return Input{.Extension = std::move(req.Extension),
               .FormatName = std::move(req.FormatName),
               .Description = std::move(req.Description),
               .IconResourceID = std::move(req.IconResourceID)};
}

// Maps each sentinel to a status; the handler test shows that an error not listed here is answered
// with 500 and "internal error".
const http::ErrorRule kErrors[] = {
    {&ErrNotFound, 404},     {&ErrExtensionRequired, 400}, {&ErrFormatNameRequired, 400},
    {&ErrIconRequired, 400}, {&ErrExtensionTaken, 409},
};

}  // namespace

void writeServiceError(http::ResponseWriter& w, const Error& err, std::string_view internalText) {
  http::WriteServiceError(w, err, kErrors, "fileicons", internalText);
}

void Handlers::List(http::ResponseWriter& w, http::Request&) {
  auto list = service_.List();
  // Gives list failures their own internal text, in place of the default one used by the other
  // handlers.
  if (!list) return writeServiceError(w, Errorf("list: %w", list.error()), "failed to list file format icons");
  auto out = nlohmann::ordered_json::array();
  for (const auto& icon : *list) out.push_back(ToJSON(icon));
  http::WriteJSON(w, 200, out);
}

void Handlers::Create(http::ResponseWriter& w, http::Request& r) {
  // On a failed bind the response has already been written, so the handler only returns.
  auto req = http::BindOrAnswer(w, r, kIcon);
  if (!req) return;
  auto icon = service_.Create(toInput(std::move(*req)));
  if (!icon) return writeServiceError(w, icon.error());
  http::WriteJSON(w, 201, ToJSON(*icon));
}

void Handlers::Update(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kIcon);
  if (!req) return;
  // Update binds the same record as Create, so a PATCH must still send every required field; the
  // id comes from the path.
  auto icon = service_.Update(r.Param("id"), toInput(std::move(*req)));
  if (!icon) return writeServiceError(w, icon.error());
  http::WriteJSON(w, 200, ToJSON(*icon));
}

void Handlers::Delete(http::ResponseWriter& w, http::Request& r) {
  if (auto d = service_.Delete(r.Param("id")); !d) return writeServiceError(w, d.error());
  // A successful delete answers 204 with no body.
  w.WriteHeader(204);
}

void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware& admin) {
  using http::Mode;
  // Every route is registered in Inline mode; only the list route omits the admin middleware.
  in.GET("/api/file-format-icons", http::Bind(this, &Handlers::List), {.mode = Mode::Inline});
  in.POST("/api/file-format-icons", http::Bind(this, &Handlers::Create), {.mode = Mode::Inline}, {admin});
  in.PATCH("/api/file-format-icons/:id", http::Bind(this, &Handlers::Update), {.mode = Mode::Inline}, {admin});
  in.DELETE("/api/file-format-icons/:id", http::Bind(this, &Handlers::Delete), {.mode = Mode::Inline}, {admin});
}

}  // namespace tw::fileicons
