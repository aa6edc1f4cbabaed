/*
 * Turns HTTP requests for navigation items into calls on the navitems service and writes the
 * results as JSON. Create and Update bind the body through kNavItem, convert it with toInput and
 * pass it on. Reorder binds kReorder and takes the moved item from the path. Every service error
 * goes through writeServiceError, which maps the sentinels in kErrors to their status.
 * RegisterRoutes puts the list route in the signed-in group and the write routes behind the admin
 * middleware.
 */
#include "navitems/handlers.hpp"

#include "base/log.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"

namespace tw::navitems {
namespace {

// The body of create and update; each field is moved into the matching Input field by toInput.
struct navItemRequest {
  std::string Kind, Label;
  std::optional<std::string> TemplateID, DefaultTemplateID;
  std::vector<std::string> TagIDs;
  std::string TagMode;
  std::optional<std::string> Color;
  int SortOrder = 0;
  std::vector<std::string> GroupIDs;
};

// Only kind and label are marked required; the optional fields stay unset when the body omits
// them.
const http::Binder<navItemRequest> kNavItem(
    "navItemRequest",
    {http::Field("Kind", "kind", &navItemRequest::Kind, "required"),
     http::Field("Label", "label", &navItemRequest::Label, "required"),
     http::Field("TemplateID", "templateId", &navItemRequest::TemplateID),
     http::Field("DefaultTemplateID", "defaultTemplateId", &navItemRequest::DefaultTemplateID),
     http::Field("TagIDs", "tagIds", &navItemRequest::TagIDs),
     http::Field("TagMode", "tagMode", &navItemRequest::TagMode), http::Field("Color", "color", &navItemRequest::Color),
     http::Field("SortOrder", "sortOrder", &navItemRequest::SortOrder),
     http::Field("GroupIDs", "groupIds", &navItemRequest::GroupIDs)});

struct reorderRequest {
  std::string SiblingID;
  std::optional<std::string> GroupID;
};

// siblingId is required; groupId is optional and is passed to the service as given.
const http::Binder<reorderRequest> kReorder("reorderRequest",
                                            {http::Field("SiblingID", "siblingId", &reorderRequest::SiblingID,
                                                         "required"),
                                             http::Field("GroupID", "groupId", &reorderRequest::GroupID)});

// Moves out of the bound request, so `req` must not be read afterwards.
Input toInput(navItemRequest&& req) {
  return Input{.Kind = std::move(req.Kind),
               .Label = std::move(req.Label),
               .TemplateID = std::move(req.TemplateID),
               .DefaultTemplateID = std::move(req.DefaultTemplateID),
               .TagIDs = std::move(req.TagIDs),
               .TagMode = std::move(req.TagMode),
               .Color = std::move(req.Color),
               .SortOrder = req.SortOrder,
               .GroupIDs = std::move(req.GroupIDs)};
}

// Sentinels listed here answer with their status; any other error answers 500. The test shows that
// a match still holds after the error has been wrapped.
const http::ErrorRule kErrors[] = {
    {&ErrNotFound, 404},     {&ErrLabelRequired, 400}, {&ErrInvalidKind, 400},
    {&ErrGroupInGroup, 400}, {&ErrInvalidGroup, 400},  {&ErrInvalidTagMode, 400},
};

}  // namespace

void writeServiceError(http::ResponseWriter& w, const Error& err, std::string_view internalText) {
  http::WriteServiceError(w, err, kErrors, "navitems", internalText);
}

void Handlers::List(http::ResponseWriter& w, http::Request&) {
  auto list = service_.List();
  // Only List wraps the error and passes its own internal text; the other handlers use the default
  // "internal error".
  if (!list) return writeServiceError(w, Errorf("list: %w", list.error()), "failed to list nav items");
  http::WriteJSON(w, 200, ToJSON(*list));
}

void Handlers::Create(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kNavItem);
  // An empty result means binding failed; the handler writes nothing further and leaves the answer
  // to BindOrAnswer.
  if (!req) return;
  auto item = service_.Create(toInput(std::move(*req)));
  if (!item) return writeServiceError(w, item.error());
  // Create answers 201 and Update answers 200, each with the stored item.
  http::WriteJSON(w, 201, ToJSON(*item));
}

void Handlers::Update(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kNavItem);
  if (!req) return;
  // The item id comes from the path; the body carries only the new values.
  auto item = service_.Update(r.Param("id"), toInput(std::move(*req)));
  if (!item) return writeServiceError(w, item.error());
  http::WriteJSON(w, 200, ToJSON(*item));
}

void Handlers::Delete(http::ResponseWriter& w, http::Request& r) {
  if (auto d = service_.Delete(r.Param("id")); !d) return writeServiceError(w, d.error());
  // Success answers 204 with no body.
  w.WriteHeader(204);
}

void Handlers::Reorder(http::ResponseWriter& w, http::Request& r) {
  auto req = http::BindOrAnswer(w, r, kReorder);
  if (!req) return;
  if (auto done = service_.Reorder(r.Param("id"), req->SiblingID, req->GroupID); !done) {
    return writeServiceError(w, done.error());
  }
  w.WriteHeader(204);
}

void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware& admin) {
  using http::Mode;
  // Every route runs inline; only the list route lacks the admin middleware.
  in.GET("/api/nav-items", http::Bind(this, &Handlers::List), {.mode = Mode::Inline});
  in.POST("/api/nav-items", http::Bind(this, &Handlers::Create), {.mode = Mode::Inline}, {admin});
  in.PATCH("/api/nav-items/:id", http::Bind(this, &Handlers::Update), {.mode = Mode::Inline}, {admin});
  in.DELETE("/api/nav-items/:id", http::Bind(this, &Handlers::Delete), {.mode = Mode::Inline}, {admin});
  in.POST("/api/nav-items/:id/reorder", http::Bind(this, &Handlers::Reorder), {.mode = Mode::Inline}, {admin});
}

}  // namespace tw::navitems
