#include "tags/handlers.hpp"

#include "base/log.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"

namespace tw::tags {
namespace {

struct tagRequest {
  std::string Name, Description, Color;
  std::vector<std::string> ParentIDs, ChildIDs;
};

const http::Binder<tagRequest> kTag("tagRequest",
                                    {http::Field("Name", "name", &tagRequest::Name, "required"),
                                     http::Field("Description", "description", &tagRequest::Description),
                                     http::Field("Color", "color", &tagRequest::Color),
                                     http::Field("ParentIDs", "parentIds", &tagRequest::ParentIDs),
                                     http::Field("ChildIDs", "childIds", &tagRequest::ChildIDs)});

// `failed` is the route's own text for an unexpected error.
void writeError(http::ResponseWriter& w, const Error& err, const char* failed) {
  if (Is(err, http::ErrBind) || Is(err, ErrNameRequired) || Is(err, ErrTooManyLinks) || Is(err, ErrParentNotFound)) {
    return http::WriteError(w, 400, err.message());
  }
  if (Is(err, ErrCycle) || Is(err, ErrNameTaken)) return http::WriteError(w, 409, err.message());
  if (Is(err, ErrNotFound)) return http::WriteError(w, 404, err.message());
  log::Printf("tags: %s: %v", failed, err);
  http::WriteError(w, 500, failed);
}

}  // namespace

void Handlers::List(http::ResponseWriter& w, http::Request&) {
  auto list = service_.List();
  if (!list) {
    log::Printf("tags: failed to list tags: %v", list.error());
    return http::WriteError(w, 500, "failed to list tags");
  }
  http::WriteJSON(w, 200, ToJSON(*list));
}

void Handlers::Create(http::ResponseWriter& w, http::Request& r) {
  auto req = kTag.Bind(r.body);
  if (!req) return writeError(w, req.error(), "failed to create tag");
  auto tag = service_.Create(CreateInput{.Name = req->Name,
                                         .Description = req->Description,
                                         .Color = req->Color,
                                         .ParentIDs = req->ParentIDs,
                                         .ChildIDs = req->ChildIDs});
  if (!tag) return writeError(w, tag.error(), "failed to create tag");
  http::WriteJSON(w, 201, ToJSON(*tag));
}

void Handlers::Update(http::ResponseWriter& w, http::Request& r) {
  auto req = kTag.Bind(r.body);
  if (!req) return writeError(w, req.error(), "failed to update tag");
  auto tag = service_.Update(r.Param("id"), UpdateInput{.Name = req->Name,
                                                        .Description = req->Description,
                                                        .Color = req->Color,
                                                        .ParentIDs = req->ParentIDs});
  if (!tag) return writeError(w, tag.error(), "failed to update tag");
  http::WriteJSON(w, 200, ToJSON(*tag));
}

void Handlers::Delete(http::ResponseWriter& w, http::Request& r) {
  if (auto d = service_.Delete(r.Param("id")); !d) return writeError(w, d.error(), "failed to delete tag");
  w.WriteHeader(204);
}

}  // namespace tw::tags
