/*
 * Serves the template CRUD routes. A request body is decoded in two stages: kTemplate binds the
 * top-level keys and keeps fields as raw JSON, then decodeFields checks the shape of the list and
 * applies kFieldSpecs to each item. toTemplate fills in defaults before the service sees the
 * template, and each bind or service error becomes a status through kErrors. Reads are open to the
 * route group; writes also pass the admin middleware.
 */
#include "templates/handlers.hpp"

#include "base/log.hpp"
#include "http/binder.hpp"
#include "http/response.hpp"
#include "http/service_error.hpp"

namespace tw::templates {
namespace {

struct fieldRequest {
  std::string Key, Label, FieldType;
  std::vector<std::string> Options;
  bool Required = false;
  // Optional, so that absentIfEmpty can collapse an absent key and an empty string alike.
  std::optional<std::string> ReferenceTemplateID;
};

struct templateRequest {
  std::string Name, Description, Icon;
  std::optional<std::string> IconResourceID;
  bool AllowsAttachments = false;
  // Optional, so that an absent key can default to enabled in toTemplate while an explicit false
  // stays false.
  std::optional<bool> Enabled;
  nlohmann::json Fields;  // decoded by decodeFields: the binder only checks that it is there
};

const http::Binder<templateRequest> kTemplate(
    "templateRequest", {http::Field("Name", "name", &templateRequest::Name, "required"),
                        http::Field("Description", "description", &templateRequest::Description),
                        http::Field("Icon", "icon", &templateRequest::Icon),
                        http::Field("IconResourceID", "iconResourceId", &templateRequest::IconResourceID),
                        http::Field("AllowsAttachments", "allowsAttachments", &templateRequest::AllowsAttachments),
                        http::Field("Enabled", "enabled", &templateRequest::Enabled),
                        http::Field("Fields", "fields", &templateRequest::Fields, "required")});

// The record name doubles as the path the decoder names in its messages
// ("... Go struct field fieldRequest.fields.key of type string").
const std::string kFieldRecord = "fieldRequest.fields";
// None of these carries "required"; a null item in the list skips Apply and keeps every default.
const std::vector<http::binder::FieldSpec> kFieldSpecs = {
    http::Field("Key", "key", &fieldRequest::Key),
    http::Field("Label", "label", &fieldRequest::Label),
    http::Field("FieldType", "fieldType", &fieldRequest::FieldType),
    http::Field("Options", "options", &fieldRequest::Options),
    http::Field("Required", "required", &fieldRequest::Required),
    http::Field("ReferenceTemplateID", "referenceTemplateId", &fieldRequest::ReferenceTemplateID)};

// Tells apart only four kinds; anything else, null included, is reported as "object".
const char* jsonKind(const nlohmann::json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  return "object";
}

// Decoding stops at the first item that is neither null nor an object, or that Apply rejects; the
// shape errors carry ErrBind, which kErrors answers with 400.
Result<std::vector<fieldRequest>> decodeFields(const nlohmann::json& list) {
  if (!list.is_array()) {
    return Unexpected(Error::WithKind(
        http::ErrBind, Sprintf("json: cannot unmarshal %s into Go struct field templateRequest.fields of type "
                               "[]templates.fieldRequest",
                               jsonKind(list))));
  }
  std::vector<fieldRequest> out;
  for (const auto& item : list) {
    fieldRequest f;
    if (!item.is_null()) {
      if (!item.is_object()) {
        return Unexpected(Error::WithKind(
            http::ErrBind, Sprintf("json: cannot unmarshal %s into Go struct field templateRequest.fields of type "
                                   "templates.fieldRequest",
                                   jsonKind(item))));
      }
      TW_TRY(http::binder::Apply(kFieldRecord, kFieldSpecs, &f, item));
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Both nullopt and "" become nullopt, so sending an empty id means no reference.
std::optional<std::string> absentIfEmpty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

// An empty icon becomes a fixed default and a missing enabled becomes true. ID is left unset:
// Update takes it from the path, and Create passes the template on without one.
Result<Template> toTemplate(std::string_view body) {
  TW_ASSIGN_OR_RETURN(templateRequest req, kTemplate.Bind(body));
  TW_ASSIGN_OR_RETURN(std::vector<fieldRequest> fields, decodeFields(req.Fields));
  Template t{.Name = std::move(req.Name),
             .Description = std::move(req.Description),
             .Icon = req.Icon.empty() ? "📄" : std::move(req.Icon),
             .IconResourceID = absentIfEmpty(std::move(req.IconResourceID)),
             .AllowsAttachments = req.AllowsAttachments,
             .Enabled = req.Enabled.value_or(true)};
  for (auto& f : fields) {
    t.Fields.push_back(Field{.Key = std::move(f.Key),
                             .Label = std::move(f.Label),
                             .Type = std::move(f.FieldType),
                             .Options = std::move(f.Options),
                             .Required = f.Required,
                             .ReferenceTemplateID = absentIfEmpty(std::move(f.ReferenceTemplateID))});
  }
  return t;
}

// Lists bind errors, not-found, the validation sentinels, the name conflict and in-use; each maps
// to the status beside it when writeServiceError gets an error of that kind.
const http::ErrorRule kErrors[] = {
    {&http::ErrBind, 400},       {&ErrNotFound, 404},
    {&ErrNameRequired, 400},     {&ErrNoFields, 400},
    {&ErrFieldKeyLabel, 400},    {&ErrDuplicateFieldKey, 400},
    {&ErrInvalidFieldType, 400}, {&ErrBadReference, 400},
    {&ErrNameTaken, 409},        {&ErrInUse, 409},
};

}  // namespace

void writeServiceError(http::ResponseWriter& w, const Error& err, std::string_view internalText) {
  http::WriteServiceError(w, err, kErrors, "templates", internalText);
}

void Handlers::List(http::ResponseWriter& w, http::Request&) {
  auto list = service_.List();
  // Only List wraps its error and passes an internal text; the other handlers pass the service
  // error as it is.
  if (!list) return writeServiceError(w, Errorf("list: %w", list.error()), "failed to list templates");
  auto out = nlohmann::ordered_json::array();
  for (const auto& t : *list) out.push_back(ToJSON(t));
  http::WriteJSON(w, 200, out);
}

void Handlers::Get(http::ResponseWriter& w, http::Request& r) {
  auto t = service_.Get(r.Param("id"));
  if (!t) return writeServiceError(w, t.error());
  http::WriteJSON(w, 200, ToJSON(*t));
}

void Handlers::Create(http::ResponseWriter& w, http::Request& r) {
  auto t = toTemplate(r.body);
  // Bind and service errors share one Result, so both reach the same mapping below.
  if (t) t = service_.Create(std::move(*t));
  if (!t) return writeServiceError(w, t.error());
  http::WriteJSON(w, 201, ToJSON(*t));
}

void Handlers::Update(http::ResponseWriter& w, http::Request& r) {
  auto t = toTemplate(r.body);
  if (t) {
    // The path id is what gets used; the body has no id key to bind.
    t->ID = r.Param("id");
    t = service_.Update(std::move(*t));
  }
  if (!t) return writeServiceError(w, t.error());
  http::WriteJSON(w, 200, ToJSON(*t));
}

void Handlers::Delete(http::ResponseWriter& w, http::Request& r) {
  // A successful delete answers 204 with no body.
  if (auto d = service_.Delete(r.Param("id")); !d) return writeServiceError(w, d.error());
  w.WriteHeader(204);
}

void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware& admin) {
  using http::Mode;
  // The GET routes take no admin middleware; POST, PATCH and DELETE take it as an extra
  // middleware.
  in.GET("/api/templates", http::Bind(this, &Handlers::List), {.mode = Mode::Inline});
  in.GET("/api/templates/:id", http::Bind(this, &Handlers::Get), {.mode = Mode::Inline});
  in.POST("/api/templates", http::Bind(this, &Handlers::Create), {.mode = Mode::Inline}, {admin});
  in.PATCH("/api/templates/:id", http::Bind(this, &Handlers::Update), {.mode = Mode::Inline}, {admin});
  in.DELETE("/api/templates/:id", http::Bind(this, &Handlers::Delete), {.mode = Mode::Inline}, {admin});
}

}  // namespace tw::templates
