/*
 * Holds the helpers behind the template model: the check of a field type against the fourteen
 * allowed names, the JSON text form that a string list takes in the database and its parse back,
 * and the JSON views of fields and templates. StringListToDB and StringListFromDB are a pair: what
 * the first writes the second must read back, so the options column round-trips through save and
 * load. ToJSON uses ordered_json, so keys come out in insertion order and the shape is stable for
 * clients and for tests that compare two templates by their JSON.
 */
#include "templates/model.hpp"

#include <algorithm>
#include <variant>

#include "base/rawjson.hpp"

namespace tw::templates {

// Exact, case- and space-sensitive match against kFieldTypes, so "text " is rejected.
bool IsValidFieldType(std::string_view t) {
  return std::find(kFieldTypes.begin(), kFieldTypes.end(), t) != kFieldTypes.end();
}

std::string StringListToDB(const StringList& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += rawjson::EncodeString(list[i]);
  }
  return out + "]";
}

namespace {

// Compacting first rejects malformed JSON and lets the literal null be matched as one exact
// string; every element must decode as a JSON string, so "[1]" fails and names the raw element.
Result<StringList> parseStringList(std::string_view text) {
  TW_ASSIGN_OR_RETURN(std::string compact, rawjson::Compact(text), "templates: scan StringList: %w");
  if (compact == "null") return StringList{};
  TW_ASSIGN_OR_RETURN(auto items, rawjson::ParseArray(compact), "templates: scan StringList: %w");
  StringList out;
  out.reserve(items.size());
  for (const auto& raw : items) {
    auto s = rawjson::DecodeString(raw);
    if (!s) return Unexpected(Errorf("templates: scan StringList: cannot read %s as a string", raw));
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace

// Dispatches on the db::Value variant: NULL and JSON null give an empty list, text and bytes are
// parsed the same way, and an integer, real or time value fails with that type's name in the
// message.
Result<StringList> StringListFromDB(const db::Value& v) {
  struct Visit {
    Result<StringList> operator()(std::nullptr_t) const { return StringList{}; }
    Result<StringList> operator()(const std::string& s) const { return parseStringList(s); }
    Result<StringList> operator()(const db::Bytes& b) const { return parseStringList(b.data); }
    Result<StringList> operator()(int64_t) const { return unsupported("int64"); }
    Result<StringList> operator()(double) const { return unsupported("float64"); }
    Result<StringList> operator()(Time) const { return unsupported("time.Time"); }
    static Result<StringList> unsupported(const char* type) {
      return Unexpected(Errorf("templates: unsupported Scan type %s for StringList", type));
    }
  };
  return std::visit(Visit{}, v);
}

// Linear scan in field order; the pointer is into Fields, so it dangles once that vector
// reallocates or the template goes away.
const Field* Template::FieldByType(std::string_view type) const {
  for (const Field& f : Fields) {
    if (f.Type == type) return &f;
  }
  return nullptr;
}

// "options" is always an array, empty when there are none; "referenceTemplateId" is appended last
// and only when set.
nlohmann::ordered_json ToJSON(const Field& f) {
  nlohmann::ordered_json j{{"id", f.ID},
                           {"templateId", f.TemplateID},
                           {"key", f.Key},
                           {"label", f.Label},
                           {"fieldType", f.Type},
                           {"options", nlohmann::ordered_json::array()},
                           {"required", f.Required},
                           {"sortOrder", f.SortOrder}};
  for (const auto& o : f.Options) j["options"].push_back(o);
  if (f.ReferenceTemplateID) j["referenceTemplateId"] = *f.ReferenceTemplateID;
  return j;
}

nlohmann::ordered_json ToJSON(const Template& t) {
  nlohmann::ordered_json j{{"id", t.ID}, {"name", t.Name}, {"description", t.Description}, {"icon", t.Icon}};
  // The key is left out, not written as null, when there is no icon resource.
  if (t.IconResourceID) j["iconResourceId"] = *t.IconResourceID;
  j["allowsAttachments"] = t.AllowsAttachments;
  j["enabled"] = t.Enabled;
  j["createdAt"] = FormatTime(t.CreatedAt);
  j["updatedAt"] = FormatTime(t.UpdatedAt);
  auto fields = nlohmann::ordered_json::array();
  // Fields are emitted in vector order, which the repository keeps as sort order.
  for (const Field& f : t.Fields) fields.push_back(ToJSON(f));
  j["fields"] = std::move(fields);
  return j;
}

}  // namespace tw::templates
