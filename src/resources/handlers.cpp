/*
 * Serves list, create, get, update and delete for the resource catalogue. Each handler binds the
 * query or JSON body, calls the Service, and answers either through the shared error table or with
 * the resources masked by their templates. kCreate and kUpdate declare the JSON names and required
 * fields used for binding. kErrors maps the module's sentinel errors, matched through wraps, to
 * statuses and messages.
 */
#include "resources/handlers.hpp"

#include "auth/request_values.hpp"
#include "base/log.hpp"
#include "base/rawjson.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"
#include "resources/typedata.hpp"

namespace tw::resources {
namespace {

// Tags and IconResourceID are optional so that an absent key stays distinct from an empty list or
// string when it is passed to the service.
struct createBody {
  std::string ID, Title, TemplateID, Description, Visibility, SpaceID;
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::string> IconResourceID;
  http::RawJSON TypeData;  // byte-exact: numbers keep the digits they were sent with
};
struct updateBody {
  std::string Title, Description, Visibility;
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::string> IconResourceID;
  http::RawJSON TypeData;
};

// Only title and templateId are required. An empty spaceId is passed to the resolver, which reads
// it as the default space.
const http::Binder<createBody> kCreate("CreateInput",
                                       {http::Field("ID", "id", &createBody::ID),
                                        http::Field("Title", "title", &createBody::Title, "required"),
                                        http::Field("TemplateID", "templateId", &createBody::TemplateID, "required"),
                                        http::Field("Description", "description", &createBody::Description),
                                        http::Field("Visibility", "visibility", &createBody::Visibility),
                                        http::Field("TypeData", "typeData", &createBody::TypeData),
                                        http::Field("Tags", "tags", &createBody::Tags),
                                        http::Field("IconResourceID", "iconResourceId", &createBody::IconResourceID),
                                        http::Field("SpaceID", "spaceId", &createBody::SpaceID)});
// Has no id or space field; the id comes from the route parameter.
const http::Binder<updateBody> kUpdate("UpdateInput",
                                       {http::Field("Title", "title", &updateBody::Title, "required"),
                                        http::Field("Description", "description", &updateBody::Description),
                                        http::Field("Visibility", "visibility", &updateBody::Visibility),
                                        http::Field("TypeData", "typeData", &updateBody::TypeData),
                                        http::Field("Tags", "tags", &updateBody::Tags),
                                        http::Field("IconResourceID", "iconResourceId", &updateBody::IconResourceID)});

}  // namespace

namespace {
// A rule with its own text answers that text. A rule without one answers the wrapped error's whole
// message. For example, ErrInvalidInput wrapped twice answers "handler: service: invalid input".
const http::ErrorRule kErrors[] = {
    {&ErrNotFound, 404, ErrNotFound.text},
    {&ErrForbidden, 403, ErrForbidden.text},
    {&ErrInvalidTemplate, 400, ErrInvalidTemplate.text},
    {&ErrInvalidInput, 400},
    {&ErrDuplicateID, 409},
    {&ErrVersionOfOtherSpace, 409, "这一版属于另一个账号里的副本,不能恢复到这里"},
    {&ErrForeignMachine, 409, "这条密码是在另一台机器上加密的,只能在那台机器上查看"},
    {&ErrNoSuchSpace, 400, "没有这个空间"},
    // The client left during a long operation: nobody reads this answer, and it is no fault.
    {&ErrCanceled, 400},
};
}  // namespace

void writeServiceError(http::ResponseWriter& w, const Error& err) {
  http::WriteServiceError(w, err, kErrors, "resources");
}

// A failed template lookup is not answered as an error; Sanitize receives a null template instead.
// Only when favorite is given does the answer use the detail form carrying the flag.
void Handlers::writeMasked(http::ResponseWriter& w, int status, Resource res, std::optional<bool> favorite) {
  auto tpl = service_.TemplateFor(res);
  Resource masked = Sanitize(tpl ? &*tpl : nullptr, std::move(res));
  http::WriteJSONText(w, status, favorite ? DetailJSON(masked, *favorite) : ToJSON(masked));
}

// Any non-digit, including a sign, gives 0, so "-5" and "12a" give 0 and "007" gives 7. More than
// 18 digits is refused because 19 nines would overflow int64.
int64_t QueryCount(const http::Request& r, std::string_view name) {
  std::string v = r.Query(name);
  if (v.empty() || v.size() > 18) return 0;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

void Handlers::List(http::ResponseWriter& w, http::Request& r) {
  ListFilter f;
  f.TemplateID = r.Query("templateId");
  f.Tags = r.QueryAll("tag");
  // Any tagMode other than "all", including none, becomes "any".
  f.TagMode = r.Query("tagMode") == "all" ? "all" : "any";
  f.Query = r.Query("q");
  f.Visibility = r.Query("visibility");
  // 0 means not given. Repo::List pages 200 rows for a limit outside 1..200 and skips OFFSET when
  // it is below 1.
  f.Limit = QueryCount(r, "limit");
  f.Offset = QueryCount(r, "offset");
  auto list = service_.List(r.ctx, f, auth::CallerOf(r));
  if (!list) return writeServiceError(w, list.error());
  writeMaskedList(w, std::move(*list));
}

void Handlers::writeMaskedList(http::ResponseWriter& w, std::vector<Resource> list) {
  // All templates are fetched in one lookup rather than one per resource. Unlike writeMasked, a
  // failure here answers an error for the whole list.
  auto templatesByID = service_.TemplatesByID();
  if (!templatesByID) return writeServiceError(w, Errorf("list templates for sanitize: %w", templatesByID.error()));
  std::vector<std::string> items;
  items.reserve(list.size());
  for (const auto& res : SanitizeAll(std::move(list), *templatesByID)) items.push_back(ToJSON(res));
  http::WriteJSONText(w, 200, rawjson::Array(items));
}

void Handlers::Create(http::ResponseWriter& w, http::Request& r) {
  auto body = http::BindOrAnswer(w, r, kCreate);
  if (!body) return;
  // The space is resolved before the service is called. ErrNoSuchSpace survives the wrap and
  // answers 400.
  auto space = resolveSpace_(r, body->SpaceID);
  if (!space) return writeServiceError(w, Errorf("resolve space: %w", space.error()));
  // TypeData's raw bytes are moved in unparsed, so numbers keep the digits they were sent with.
  CreateInput in{body->ID,          body->Title,          body->TemplateID,
                 body->Description, body->Visibility,     std::move(body->TypeData.bytes),
                 body->Tags,        body->IconResourceID, *space};
  auto created = service_.Create(auth::UserID(r), in);
  if (!created) return writeServiceError(w, created.error());
  writeMasked(w, 201, std::move(*created));
}

void Handlers::Get(http::ResponseWriter& w, http::Request& r) {
  std::string id = r.Param("id");
  const auth::Caller caller = auth::CallerOf(r);
  auto res = service_.Get(id, caller);
  if (!res) return writeServiceError(w, res.error());
  // Runs only after a successful Get, so missing or forbidden resources record no view. A failure
  // to record is logged and the resource is still answered.
  if (auto noted = service_.NoteViewed(id, caller.userID); !noted) {
    log::Printf("resources: remember view: %v", noted.error());
  }
  // Passing the favorite flag selects the detail JSON for this endpoint.
  writeMasked(w, 200, std::move(*res), service_.IsFavorite(id, caller.userID));
}

void Handlers::Update(http::ResponseWriter& w, http::Request& r) {
  auto body = http::BindOrAnswer(w, r, kUpdate);
  if (!body) return;
  UpdateInput in{body->Title, body->Description,   body->Visibility, std::move(body->TypeData.bytes),
                 body->Tags,  body->IconResourceID};
  auto updated = service_.Update(r.Param("id"), auth::CallerOf(r), in);
  if (!updated) return writeServiceError(w, updated.error());
  writeMasked(w, 200, std::move(*updated));
}

void Handlers::Delete(http::ResponseWriter& w, http::Request& r) {
  auto deleted = service_.Delete(r.Param("id"), auth::CallerOf(r));
  if (!deleted) return writeServiceError(w, deleted.error());
  // Answers 204 with no body.
  w.WriteHeader(204);
}

}  // namespace tw::resources
