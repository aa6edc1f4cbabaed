/*
 * Serves the tag routes by binding the JSON body into tagRequest through kTag, passing the fields
 * to the tag Service, and writing the result as JSON with a status. Every failure, from binding or
 * from the service, goes through writeServiceError, which looks the error up in kErrors for its
 * status and otherwise answers 500 with the route's own text. RegisterRoutes puts each route on
 * the blocking worker pool.
 */
#include "tags/handlers.hpp"

#include "base/log.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"

namespace tw::tags {
namespace {

// The request body shared by create and update; kTag fills it from the JSON keys.
struct tagRequest {
  std::string Name, Description, Color;
  std::vector<std::string> ParentIDs, ChildIDs;
};

// Maps the keys name, description, color, parentIds and childIds onto these members, marking name
// as required; a body that fails to bind yields http::ErrBind, answered 400 by kErrors.
const http::Binder<tagRequest> kTag("tagRequest", {http::Field("Name", "name", &tagRequest::Name, "required"),
                                                   http::Field("Description", "description", &tagRequest::Description),
                                                   http::Field("Color", "color", &tagRequest::Color),
                                                   http::Field("ParentIDs", "parentIds", &tagRequest::ParentIDs),
                                                   http::Field("ChildIDs", "childIds", &tagRequest::ChildIDs)});

// Known errors and their statuses; the tests show an error still matches after being wrapped, and
// any error not listed answers 500.
const http::ErrorRule kErrors[] = {
    {&http::ErrBind, 400}, {&ErrNameRequired, 400}, {&ErrTooManyLinks, 400}, {&ErrParentNotFound, 400},
    {&ErrCycle, 409},      {&ErrNameTaken, 409},    {&ErrNotFound, 404},
};

}  // namespace

// internalText is what a client sees for an unlisted error; as the tests show, called without it
// the answer is "internal error".
void writeServiceError(http::ResponseWriter& w, const Error& err, std::string_view internalText) {
  http::WriteServiceError(w, err, kErrors, "tags", internalText);
}

void Handlers::List(http::ResponseWriter& w, http::Request&) {
  auto list = service_.List();
  // %w keeps the service error matchable, so a listed kind still gets its own status after the
  // "list: " prefix.
  if (!list) return writeServiceError(w, Errorf("list: %w", list.error()), "failed to list tags");
  http::WriteJSON(w, 200, ToJSON(*list));
}

void Handlers::Create(http::ResponseWriter& w, http::Request& r) {
  auto req = kTag.Bind(r.body);
  if (!req) return writeServiceError(w, req.error(), "failed to create tag");
  auto tag = service_.Create(CreateInput{.Name = req->Name,
                                         .Description = req->Description,
                                         .Color = req->Color,
                                         .ParentIDs = req->ParentIDs,
                                         .ChildIDs = req->ChildIDs});
  if (!tag) return writeServiceError(w, tag.error(), "failed to create tag");
  // 201 marks the tag as created; the body is the new tag.
  http::WriteJSON(w, 201, ToJSON(*tag));
}

void Handlers::Update(http::ResponseWriter& w, http::Request& r) {
  auto req = kTag.Bind(r.body);
  if (!req) return writeServiceError(w, req.error(), "failed to update tag");
  // UpdateInput receives no child ids; only the parent ids from the body are passed on.
  auto tag = service_.Update(
      r.Param("id"),
      UpdateInput{
          .Name = req->Name, .Description = req->Description, .Color = req->Color, .ParentIDs = req->ParentIDs});
  if (!tag) return writeServiceError(w, tag.error(), "failed to update tag");
  http::WriteJSON(w, 200, ToJSON(*tag));
}

void Handlers::Delete(http::ResponseWriter& w, http::Request& r) {
  // Success answers 204 with no body.
  if (auto d = service_.Delete(r.Param("id")); !d) return writeServiceError(w, d.error(), "failed to delete tag");
  w.WriteHeader(204);
}

// Every tag route runs on the worker pool: the list counts over every tag, and a write
// re-indexes for search each resource given the tag or filed under a renamed or deleted one.
void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware&) {
  using http::Mode;
  in.GET("/api/tags", http::Bind(this, &Handlers::List), {.mode = Mode::Blocking});
  in.POST("/api/tags", http::Bind(this, &Handlers::Create), {.mode = Mode::Blocking});
  in.PATCH("/api/tags/:id", http::Bind(this, &Handlers::Update), {.mode = Mode::Blocking});
  in.DELETE("/api/tags/:id", http::Bind(this, &Handlers::Delete), {.mode = Mode::Blocking});
}

}  // namespace tw::tags
