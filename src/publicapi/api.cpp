/*
 * Serves the key-holding /api/v1 routes for resources, templates and attachments by turning each
 * request into calls on the resource, template and module services, limited to the request's
 * scope. ScopeOf is the key's modules that its owner has installed, and every check maps a
 * template to its module through the registry. On :id routes the inScope middleware runs first: it
 * loads the resource and its template and stores them in r.values under kResourceValue and
 * kTemplateValue, where Get and Update read them. Each resource answered goes through present,
 * which adds a "module" member to the sanitized JSON.
 */
#include "publicapi/api.hpp"

#include "apikeys/guard.hpp"
#include "auth/request_values.hpp"
#include "base/log.hpp"
#include "base/rawjson.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"
#include "resources/handlers.hpp"
#include "resources/typedata.hpp"

namespace tw::publicapi {
namespace {

using http::Bind;
using http::Mode;

// As the web app's resource routes: type data may hold whole Markdown documents.
constexpr size_t kResourceBodyLimit = 8 << 20;
// The form around a file of the largest size the attachment service takes.
constexpr size_t kUploadBodyLimit = attachments::kMaxUploadBytes + (1 << 20);
// List reports this as the page limit whenever the parsed limit is below 1 or above it; the
// reported number is computed here, not read back from the resource service.
constexpr int64_t kMaxLimit = 200;

// Answered with 403 by Create, and by inScope on writing routes, whenever the template has a
// password field.
constexpr std::string_view kPasswordRefusal = "带密码的条目只能在应用里修改：密码在浏览器里加密，API 只能读到密文";

// Bound from the JSON body by kCreate. An empty string stands both for a member left out and for
// one sent empty, so Create treats either as not given. Tags is optional so that a missing list
// can be told apart from an empty one.
struct createRequest {
  std::string TemplateID, Module, Title, Description, Visibility, SpaceID;
  http::RawJSON TypeData;
  std::optional<std::vector<std::string>> Tags;
};
// Each optional left unset keeps the resource's current value in Update; TypeData holds the raw
// bytes that are merged member by member.
struct updateRequest {
  std::optional<std::string> Title, Description, Visibility;
  http::RawJSON TypeData;
  std::optional<std::vector<std::string>> Tags;
};

// Each Field pairs a member with the JSON key it is read from, such as TemplateID from
// "templateId".
const http::Binder<createRequest> kCreate("createRequest",
                                          {http::Field("TemplateID", "templateId", &createRequest::TemplateID),
                                           http::Field("Module", "module", &createRequest::Module),
                                           http::Field("Title", "title", &createRequest::Title),
                                           http::Field("Description", "description", &createRequest::Description),
                                           http::Field("Visibility", "visibility", &createRequest::Visibility),
                                           http::Field("TypeData", "typeData", &createRequest::TypeData),
                                           http::Field("Tags", "tags", &createRequest::Tags),
                                           http::Field("SpaceID", "spaceId", &createRequest::SpaceID)});
const http::Binder<updateRequest> kUpdate("updateRequest",
                                          {http::Field("Title", "title", &updateRequest::Title),
                                           http::Field("Description", "description", &updateRequest::Description),
                                           http::Field("Visibility", "visibility", &updateRequest::Visibility),
                                           http::Field("TypeData", "typeData", &updateRequest::TypeData),
                                           http::Field("Tags", "tags", &updateRequest::Tags)});

// Any password field makes a template read-only through this API: writes are refused, and
// Templates reports it as readOnly.
bool hasPasswordField(const templates::Template& t) { return t.FieldByType(templates::kFieldPassword) != nullptr; }

// Errors of the resource service; anything unrecognised is logged with the step.
void writeResourceError(http::ResponseWriter& w, const Error& err, const char* step) {
  // Not-found, forbidden and invalid-template errors answer their fixed texts. Invalid input
  // answers with the error's own message, so the caller sees which input was refused.
  if (Is(err, resources::ErrNotFound)) return http::WriteError(w, 404, resources::ErrNotFound.text);
  if (Is(err, resources::ErrForbidden)) return http::WriteError(w, 403, resources::ErrForbidden.text);
  if (Is(err, resources::ErrInvalidTemplate)) return http::WriteError(w, 400, resources::ErrInvalidTemplate.text);
  if (Is(err, resources::ErrInvalidInput)) return http::WriteError(w, 400, err.message());
  // Any other error is logged with the step and answered as a generic 500, so its details stay in
  // the log.
  log::Printf("publicapi: %s: %v", step, err);
  http::WriteError(w, 500, "internal error");
}

void internalError(http::ResponseWriter& w, const char* step, const Error& err) {
  log::Printf("publicapi: %s: %v", step, err);
  http::WriteError(w, 500, "internal error");
}

// The resource's type data with the submitted members replacing or adding members of the
// same name, encoded again in the stored form.
Result<std::string> mergeTypeData(const std::string& current, const std::string& submitted) {
  // std::map keeps keys sorted, so the output is in key order whatever order either side used.
  // Example: current {"b":1,"a":2} and submitted {"a":3,"c":4} give {"a":3,"b":1,"c":4}.
  std::map<std::string, std::string> members;
  // Empty or literal null type data counts as no members. Stored data that is not an object
  // returns the parse error as is, which writeResourceError answers with 500.
  if (!current.empty() && current != "null") {
    TW_ASSIGN_OR_RETURN(auto have, rawjson::ParseObject(current));
    for (auto& m : have) members[m.key] = std::move(m.raw);
  }
  // Type data left out or sent as null keeps every current member unchanged.
  if (!submitted.empty() && submitted != "null") {
    auto given = rawjson::ParseObject(submitted);
    // Wrapping ErrInvalidInput makes writeResourceError answer 400 with this message instead of
    // logging a 500.
    if (!given) {
      Error invalid = resources::ErrInvalidInput;
      return Unexpected(Errorf("%w: typeData must be a JSON object", invalid));
    }
    // A submitted member replaces the one of the same name. Members cannot be removed this way: a
    // member sent as null is stored as null.
    for (auto& m : *given) members[m.key] = std::move(m.raw);
  }
  std::vector<std::pair<std::string, std::string>> sorted;
  for (auto& [k, raw] : members) {
    // Each value is compacted, so whitespace in either side does not reach the stored form.
    TW_ASSIGN_OR_RETURN(std::string compact, rawjson::Compact(raw));
    sorted.emplace_back(k, std::move(compact));
  }
  return rawjson::SortedObject(std::move(sorted));
}

}  // namespace

// The read and write middlewares are built once here and shared by every :id route. Routes without
// :id need no resource check, and their handlers apply the scope themselves.
void API::Mount(http::Router::Group& v1) {
  auto read = inScope(false);
  auto write = inScope(true);
  auto file = fileOfResource();
  v1.GET("/api/v1/me", Bind(this, &API::Me));
  v1.GET("/api/v1/templates", Bind(this, &API::Templates));
  // Blocking: may scan the whole catalogue, as the web app's listing does.
  v1.GET("/api/v1/resources", Bind(this, &API::List), {.mode = Mode::Blocking});
  // Blocking, with the larger body limit, because typeData may carry whole documents.
  v1.POST("/api/v1/resources", Bind(this, &API::Create), {.mode = Mode::Blocking, .maxBody = kResourceBodyLimit});
  v1.GET("/api/v1/resources/:id", Bind(this, &API::Get), {}, {read});
  v1.PATCH("/api/v1/resources/:id", Bind(this, &API::Update), {.mode = Mode::Blocking, .maxBody = kResourceBodyLimit},
           {write});
  // Behind write: a resource of a password template cannot be trashed here, and one out of scope
  // answers 404.
  v1.DELETE("/api/v1/resources/:id", Bind(this, &API::Delete), {}, {write});
  // The attachment routes run as the web app's do (see attachments/routes.cpp).
  v1.GET("/api/v1/resources/:id/files", Bind(&files_, &attachments::Handlers::List), {}, {read});
  // The upload body is streamed to the attachment handler, up to the largest accepted file plus
  // room for the form around it.
  v1.POST("/api/v1/resources/:id/files", Bind(&files_, &attachments::Handlers::Upload),
          {.mode = Mode::Stream, .streamBody = true, .maxBody = kUploadBodyLimit}, {write});
  // fileOfResource is listed after the scope check, so a file is looked up only for a resource
  // that is in scope.
  v1.GET("/api/v1/resources/:id/files/:fileId", Bind(&files_, &attachments::Handlers::Download), {.mode = Mode::Stream},
         {read, file});
  v1.DELETE("/api/v1/resources/:id/files/:fileId", Bind(&files_, &attachments::Handlers::Delete),
            {.mode = Mode::Blocking}, {write, file});
}

// Read on every request, so a module the owner uninstalls drops out of scope at once. A store
// failure is returned for the caller to answer as a 500.
Result<std::set<std::string>> API::ScopeOf(const http::Request& r) {
  TW_ASSIGN_OR_RETURN(auto installed, installed_.InstalledSet(auth::UserID(r)));
  return apikeys::Scope(r, installed);
}

// tpl may be null, as List passes for a resource whose template it did not keep; Sanitize then
// receives null. The "module" member is spliced into the serialized text, which relies on ToJSON
// ending with the object's closing brace. Example: {"id":"x"} becomes {"id":"x","module":"m"}.
std::string API::present(const resources::Resource& res, const templates::Template* tpl) const {
  std::string json = resources::ToJSON(resources::Sanitize(tpl, res));
  json.pop_back();  // the closing brace of the resource's object
  json += ",\"module\":" + rawjson::EncodeString(registry_.ForTemplate(res.TemplateID)) + "}";
  return json;
}

// Answers 401 when no key is in the request context. "granted" repeats the key's own module list,
// while "modules" lists, in registry order, only those that are also in scope.
void API::Me(http::ResponseWriter& w, http::Request& r) {
  const apikeys::Key* key = apikeys::FromContext(r);
  if (key == nullptr) return http::WriteError(w, 401, "API 密钥无效");
  auto scope = ScopeOf(r);
  if (!scope) return internalError(w, "read installed modules", scope.error());
  nlohmann::ordered_json out;
  out["key"] = {{"name", key->Name}, {"access", key->Access}, {"granted", key->Modules}};
  auto& list = out["modules"] = nlohmann::ordered_json::array();
  for (const modules::Module& m : registry_.All()) {
    if (!scope->contains(m.ID)) continue;
    list.push_back({{"id", m.ID}, {"name", m.Name}, {"templateIds", m.TemplateIDs}});
  }
  http::WriteJSON(w, 200, out);
}

// On failure this writes the 500 itself, so callers must return at nullopt without writing.
// Templates are moved out of the service's list into the result.
std::optional<std::vector<API::scopedTemplate>> API::templatesInScope(http::ResponseWriter& w, const http::Request& r) {
  auto scope = ScopeOf(r);
  if (!scope) {
    internalError(w, "read installed modules", scope.error());
    return std::nullopt;
  }
  auto all = templates_.List();
  if (!all) {
    internalError(w, "list templates", all.error());
    return std::nullopt;
  }
  std::vector<scopedTemplate> out;
  for (templates::Template& t : *all) {
    std::string module = registry_.ForTemplate(t.ID);
    // A template whose module is outside the scope is dropped, together with the module name found
    // for it.
    if (scope->contains(module)) out.push_back({std::move(t), std::move(module)});
  }
  return out;
}

// Each template is listed with its module, its fields as templates::ToJSON renders them, and
// readOnly set when it holds a password field.
void API::Templates(http::ResponseWriter& w, http::Request& r) {
  auto scoped = templatesInScope(w, r);
  if (!scoped) return;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& [t, module] : *scoped) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (const templates::Field& f : t.Fields) fields.push_back(templates::ToJSON(f));
    out.push_back({{"id", t.ID},
                   {"name", t.Name},
                   {"icon", t.Icon},
                   {"module", module},
                   {"allowsAttachments", t.AllowsAttachments},
                   {"fields", std::move(fields)},
                   {"readOnly", hasPasswordField(t)}});
  }
  http::WriteJSON(w, 200, out);
}

// The module and templateId query values narrow the templates in scope; both must match when both
// are given. An unknown module or template therefore leaves no ids, and the page comes back empty.
void API::List(http::ResponseWriter& w, http::Request& r) {
  auto scoped = templatesInScope(w, r);
  if (!scoped) return;
  const std::string module = r.Query("module");
  const std::string templateID = r.Query("templateId");
  std::map<std::string, templates::Template> kept;
  for (auto& [t, of] : *scoped) {
    if (!module.empty() && of != module) continue;
    if (!templateID.empty() && t.ID != templateID) continue;
    kept.emplace(t.ID, std::move(t));
  }
  resources::ListFilter f;
  f.TemplateIDs.emplace();  // an empty list lists nothing, never everything
  // Ids come in the map's sorted order, each once.
  for (const auto& [id, t] : kept) f.TemplateIDs->push_back(id);
  f.Tags = r.QueryAll("tag");
  // Any tagMode other than "all", including none, falls back to "any".
  f.TagMode = r.Query("tagMode") == "all" ? "all" : "any";
  f.Query = r.Query("q");
  f.Limit = resources::QueryCount(r, "limit");
  f.Offset = resources::QueryCount(r, "offset");
  auto list = resources_.List(r.ctx, f, auth::CallerOf(r));
  if (!list) {
    // A cancelled listing answers 400 with the error's message; other failures answer 500.
    if (Is(list.error(), ErrCanceled)) return http::WriteError(w, 400, list.error().message());
    return internalError(w, "list resources", list.error());
  }
  std::vector<std::string> items;
  items.reserve(list->size());
  for (const resources::Resource& res : *list) {
    auto t = kept.find(res.TemplateID);
    // A resource whose template was not kept is presented without its template.
    items.push_back(present(res, t == kept.end() ? nullptr : &t->second));
  }
  // Examples: a parsed limit of 0 or 500 is reported as 200, and 50 as 50. The offset is reported
  // exactly as parsed.
  const int64_t limit = f.Limit >= 1 && f.Limit <= kMaxLimit ? f.Limit : kMaxLimit;
  rawjson::ObjectWriter page;
  page.Raw("items", rawjson::Array(items)).Int("limit", limit).Int("offset", f.Offset);
  // The items are already JSON text, so the page is assembled as text rather than re-encoded.
  http::WriteJSONText(w, 200, std::move(page).Finish());
}

// Checks run in order: the body, a non-empty title, the scope, the template, its password field
// and then the space. A template outside the scope answers 403 here, not 404, since no existing
// resource is involved.
void API::Create(http::ResponseWriter& w, http::Request& r) {
  auto body = http::BindOrAnswer(w, r, kCreate);
  if (!body) return;
  if (body->Title.empty()) return http::WriteError(w, 400, "title 不能为空");
  auto scope = ScopeOf(r);
  if (!scope) return internalError(w, "read installed modules", scope.error());
  std::string templateID = body->TemplateID;
  // The module shorthand applies only when templateId is empty. An unknown module and one with
  // several templates both answer the same 400. Example: a module with templates ["a"] gives "a";
  // with ["a","b"] it is refused.
  if (templateID.empty() && !body->Module.empty()) {
    auto m = registry_.Get(body->Module);
    if (!m || m->TemplateIDs.size() != 1) {
      return http::WriteError(w, 400, "这个模块有多个模板，请用 templateId 指明是哪一个");
    }
    templateID = m->TemplateIDs.front();
  }
  if (templateID.empty()) return http::WriteError(w, 400, "需要 templateId 或 module");
  if (!scope->contains(registry_.ForTemplate(templateID))) {
    return http::WriteError(w, 403, "这个 API 密钥不能在这个模块里新建内容");
  }
  auto tpl = templates_.Get(templateID);
  // Any failure to load the template, not only a missing one, answers as an invalid template.
  if (!tpl) return http::WriteError(w, 400, resources::ErrInvalidTemplate.text);
  if (hasPasswordField(*tpl)) return http::WriteError(w, 403, kPasswordRefusal);
  // An empty SpaceID asks the resolver for the default space; a space that does not exist answers
  // 400.
  auto space = resolveSpace_(body->SpaceID);
  if (!space) {
    if (Is(space.error(), resources::ErrNoSuchSpace)) return http::WriteError(w, 400, "没有这个空间");
    return internalError(w, "resource", space.error());
  }
  resources::CreateInput in;
  in.Title = body->Title;
  in.TemplateID = templateID;
  in.Description = body->Description;
  in.Visibility = body->Visibility;
  // Type data is passed on as sent; only Update merges.
  in.TypeData = std::move(body->TypeData.bytes);
  in.Tags = body->Tags;
  in.SpaceID = *space;
  auto created = resources_.Create(auth::UserID(r), in);
  if (!created) return writeResourceError(w, created.error(), "resource");
  // Answers 201 with the new resource presented with the template it was created from.
  http::WriteJSONText(w, 201, present(*created, &*tpl));
}

// A resource that is missing, forbidden to the caller or outside the scope answers the same 404,
// so a key cannot learn that a resource exists. Writes are refused with 403 only after all of that
// has passed. next() runs only once the resource and template are both stored in the request.
http::Middleware API::inScope(bool writes) {
  return [this, writes](http::ResponseWriter& w, http::Request& r, const http::Next& next) {
    auto scope = ScopeOf(r);
    if (!scope) return internalError(w, "read installed modules", scope.error());
    auto res = resources_.Get(r.Param("id"), auth::CallerOf(r));
    if (!res) {
      if (Is(res.error(), resources::ErrNotFound) || Is(res.error(), resources::ErrForbidden)) {
        return http::WriteError(w, 404, resources::ErrNotFound.text);
      }
      return internalError(w, "load resource", res.error());
    }
    if (!scope->contains(registry_.ForTemplate(res->TemplateID))) {
      return http::WriteError(w, 404, resources::ErrNotFound.text);
    }
    auto tpl = templates_.Get(res->TemplateID);
    if (!tpl) return internalError(w, "load resource", tpl.error());
    if (writes && hasPasswordField(*tpl)) return http::WriteError(w, 403, kPasswordRefusal);
    // Get and Update read these values and do not load the resource again; Delete passes the :id
    // to the service instead.
    r.values[kResourceValue] = std::move(*res);
    r.values[kTemplateValue] = std::move(*tpl);
    next();
  };
}

// A missing attachment and one that belongs to another resource both answer the same 404.
http::Middleware API::fileOfResource() {
  return [this](http::ResponseWriter& w, http::Request& r, const http::Next& next) {
    auto file = fileRows_.GetByID(r.Param("fileId"));
    if (!file) {
      if (Is(file.error(), attachments::ErrAttachmentNotFound)) return http::WriteError(w, 404, "not found");
      return internalError(w, "load file", file.error());
    }
    if (file->ResourceID != r.Param("id")) return http::WriteError(w, 404, "not found");
    next();
  };
}

// Must be mounted behind inScope: both values are dereferenced without a check.
void API::Get(http::ResponseWriter& w, http::Request& r) {
  http::WriteJSONText(
      w, 200, present(*r.Value<resources::Resource>(kResourceValue), r.Value<templates::Template>(kTemplateValue)));
}

// A partial update: each member left out keeps its current value, and typeData is merged member by
// member. The current resource is sanitized first, so secret members the caller did not send are
// carried in the same masked form that readers of this API see.
void API::Update(http::ResponseWriter& w, http::Request& r) {
  auto body = http::BindOrAnswer(w, r, kUpdate);
  if (!body) return;
  const auto* tpl = r.Value<templates::Template>(kTemplateValue);
  resources::Resource current = resources::Sanitize(tpl, *r.Value<resources::Resource>(kResourceValue));
  auto typeData = mergeTypeData(current.TypeData, body->TypeData.bytes);
  if (!typeData) return writeResourceError(w, typeData.error(), "resource");
  resources::UpdateInput in;
  // Example: a body {"description":"d"} keeps the current title and visibility and sets only the
  // description.
  in.Title = body->Title.value_or(current.Title);
  in.Description = body->Description.value_or(current.Description);
  in.Visibility = body->Visibility.value_or(current.Visibility);
  in.TypeData = std::move(*typeData);
  // Tags that are left out keep the current list; an empty list that is sent is passed on as
  // empty.
  in.Tags = body->Tags ? body->Tags : current.Tags;
  // The API has no member for the icon, so the current one is carried over.
  in.IconResourceID = current.IconResourceID;
  // Checked after merging, so leaving the title out is allowed but sending an empty title is
  // refused.
  if (in.Title.empty()) return http::WriteError(w, 400, "title 不能为空");
  auto updated = resources_.Update(current.ID, auth::CallerOf(r), in);
  if (!updated) return writeResourceError(w, updated.error(), "resource");
  http::WriteJSONText(w, 200, present(*updated, tpl));
}

// Runs behind the write check, so scope and password refusals have already been answered. Success
// answers 204 with no body.
void API::Delete(http::ResponseWriter& w, http::Request& r) {
  auto deleted = resources_.Delete(r.Param("id"), auth::CallerOf(r));
  if (!deleted) return writeResourceError(w, deleted.error(), "resource");
  w.WriteHeader(204);
}

}  // namespace tw::publicapi
