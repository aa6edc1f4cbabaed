#include "fileicons/handlers.hpp"

#include "base/log.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"

namespace tw::fileicons {
namespace {

struct fileFormatIconRequest {
  std::string Extension, FormatName, Description, IconResourceID;
};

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

void writeError(http::ResponseWriter& w, const Error& err) {
  if (Is(err, ErrNotFound)) return http::WriteError(w, 404, err.message());
  if (Is(err, ErrExtensionRequired) || Is(err, ErrFormatNameRequired) || Is(err, ErrIconRequired)) {
    return http::WriteError(w, 400, err.message());
  }
  if (Is(err, ErrExtensionTaken)) return http::WriteError(w, 409, err.message());
  log::Printf("fileicons: internal error: %v", err);
  http::WriteError(w, 500, "internal error");
}

}  // namespace

void Handlers::List(http::ResponseWriter& w, http::Request&) {
  auto list = service_.List();
  if (!list) {
    log::Printf("fileicons: list: %v", list.error());
    return http::WriteError(w, 500, "failed to list file format icons");
  }
  auto out = nlohmann::ordered_json::array();
  for (const auto& icon : *list) out.push_back(ToJSON(icon));
  http::WriteJSON(w, 200, out);
}

void Handlers::Create(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kIcon);
  if (!req) return;
  auto icon = service_.Create(toInput(std::move(*req)));
  if (!icon) return writeError(w, icon.error());
  http::WriteJSON(w, 201, ToJSON(*icon));
}

void Handlers::Update(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kIcon);
  if (!req) return;
  auto icon = service_.Update(r.Param("id"), toInput(std::move(*req)));
  if (!icon) return writeError(w, icon.error());
  http::WriteJSON(w, 200, ToJSON(*icon));
}

void Handlers::Delete(http::ResponseWriter& w, http::Request& r) {
  if (auto d = service_.Delete(r.Param("id")); !d) return writeError(w, d.error());
  w.WriteHeader(204);
}

}  // namespace tw::fileicons
