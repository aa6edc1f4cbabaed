/*
 * Decodes, checks and writes out module manifests, and holds the built-in module list.
 * ParseManifest checks the size first. DecodeManifest parses the JSON, and reader copies it into a
 * Manifest, rejecting unknown keys and wrong types with a path such as templates[].fields[].type.
 * validate then checks the result and normalizes it in place: names and labels are trimmed, empty
 * icons are filled in, and keys must match their patterns and be unique. ToJSON writes Module and
 * Manifest back out without empty optional fields, and TemplateID derives a name-based UUID from a
 * module id and a template key.
 */
#include "modules/model.hpp"

#include <set>

#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "templates/model.hpp"

namespace tw::modules {
namespace {

using Json = nlohmann::json;

// The namespace for TemplateID's version-5 UUIDs. Changing it would change every derived template
// id.
constexpr std::string_view kTemplateNamespace = "6f0e4b9a-3c1d-5e7f-9a2b-4c6d8e0f1a3b";

bool lowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A lowercase letter, then 1 to 39 of lowercase letters, digits and "-".
bool validModuleID(std::string_view id) {
  // The size counts bytes, and bytes equal characters here because only ASCII passes the checks
  // below.
  if (id.size() < 2 || id.size() > 40 || !(id[0] >= 'a' && id[0] <= 'z')) return false;
  for (char c : id.substr(1)) {
    if (!lowerOrDigit(c) && c != '-') return false;
  }
  return true;
}

// A lowercase letter, then up to 39 of lowercase letters, digits, "_" and "-".
bool validTemplateKey(std::string_view key) {
  // Unlike module ids, template keys may contain "_" and may be a single letter.
  if (key.empty() || key.size() > 40 || !(key[0] >= 'a' && key[0] <= 'z')) return false;
  for (char c : key.substr(1)) {
    if (!lowerOrDigit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// A letter, then up to 39 of letters, digits and "_".
bool validFieldKey(std::string_view key) {
  // Field keys may also start with or contain uppercase letters, but not "-".
  if (key.empty() || key.size() > 40 || !letter(key[0])) return false;
  for (char c : key.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// Measures the length with utf8::Count, not byte size, so limits apply to text in any script.
bool tooLong(std::string_view s, size_t max) { return utf8::Count(s) > max; }

std::string trimmed(std::string_view s) { return std::string(utf8::TrimSpace(s)); }

// Reading a decoded JSON value into the manifest's form. Each failure names where it was.
class reader {
 public:
  Error unknown(const std::string& where, const std::string& key) {
    return Error::New(Sprintf("json: unknown field %q in %s", key, where));
  }
  Error wrongType(const std::string& where, const char* want, const Json& v) {
    return Error::New(Sprintf("json: %s must be %s, not %s", where, want, v.type_name()));
  }
  Result<> read(const Json& v, const std::string& where, std::string& out) {
    if (!v.is_string()) return Unexpected(wrongType(where, "a string", v));
    out = v.get<std::string>();
    return Ok();
  }
  Result<> read(const Json& v, const std::string& where, bool& out) {
    if (!v.is_boolean()) return Unexpected(wrongType(where, "a boolean", v));
    out = v.get<bool>();
    return Ok();
  }
  Result<> read(const Json& v, const std::string& where, int64_t& out) {
    if (!v.is_number_integer()) return Unexpected(wrongType(where, "an integer", v));
    // nlohmann stores a non-negative integer as unsigned. One above INT64_MAX is rejected with the
    // same message instead of wrapping when read as int64_t.
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) {
      return Unexpected(wrongType(where, "an integer", v));
    }
    out = v.get<int64_t>();
    return Ok();
  }
  Result<> read(const Json& v, const std::string& where, std::vector<std::string>& out) {
    // A null counts as absent and leaves out as it was. Any other non-array fails.
    if (v.is_null()) return Ok();
    if (!v.is_array()) return Unexpected(wrongType(where, "an array", v));
    for (const Json& item : v) {
      std::string s;
      TW_TRY(read(item, where + "[]", s));
      out.push_back(std::move(s));
    }
    return Ok();
  }
  Result<> read(const Json& v, const std::string& where, ManifestField& f) {
    if (!v.is_object()) return Unexpected(wrongType(where, "an object", v));
    for (const auto& [k, item] : v.items()) {
      // at extends the path: where "templates[].fields[]" plus key "type" gives
      // "templates[].fields[].type".
      std::string at = where + "." + k;
      if (k == "key")
        TW_TRY(read(item, at, f.Key));
      else if (k == "label")
        TW_TRY(read(item, at, f.Label));
      else if (k == "type")
        TW_TRY(read(item, at, f.Type));
      else if (k == "options")
        TW_TRY(read(item, at, f.Options));
      else if (k == "required")
        TW_TRY(read(item, at, f.Required));
      else
        return Unexpected(unknown(where, k));
    }
    return Ok();
  }
  Result<> read(const Json& v, const std::string& where, ManifestTemplate& t) {
    if (!v.is_object()) return Unexpected(wrongType(where, "an object", v));
    for (const auto& [k, item] : v.items()) {
      std::string at = where + "." + k;
      if (k == "key")
        TW_TRY(read(item, at, t.Key));
      else if (k == "name")
        TW_TRY(read(item, at, t.Name));
      else if (k == "icon")
        TW_TRY(read(item, at, t.Icon));
      else if (k == "description")
        TW_TRY(read(item, at, t.Description));
      else if (k == "allowsAttachments")
        TW_TRY(read(item, at, t.AllowsAttachments));
      else if (k == "fields")
        TW_TRY(readList(item, at, t.Fields));
      else
        return Unexpected(unknown(where, k));
    }
    return Ok();
  }
  // Used for templates and fields. Each element is read into a fresh T, so the read overload for T
  // decides the rules, and the path gains "[]".
  template <class T>
  Result<> readList(const Json& v, const std::string& where, std::vector<T>& out) {
    if (v.is_null()) return Ok();
    if (!v.is_array()) return Unexpected(wrongType(where, "an array", v));
    for (const Json& item : v) {
      T one;
      TW_TRY(read(item, where + "[]", one));
      out.push_back(std::move(one));
    }
    return Ok();
  }
  // Top-level keys are matched exactly and case-sensitively, and the key alone is the path. Any
  // other key stops decoding with an unknown-field error.
  Result<> read(const Json& v, Manifest& m) {
    if (!v.is_object()) return Unexpected(wrongType("the module file", "an object", v));
    for (const auto& [k, item] : v.items()) {
      if (k == "format")
        TW_TRY(read(item, k, m.Format));
      else if (k == "id")
        TW_TRY(read(item, k, m.ID));
      else if (k == "name")
        TW_TRY(read(item, k, m.Name));
      else if (k == "icon")
        TW_TRY(read(item, k, m.Icon));
      else if (k == "description")
        TW_TRY(read(item, k, m.Description));
      else if (k == "version")
        TW_TRY(read(item, k, m.Version));
      else if (k == "author")
        TW_TRY(read(item, k, m.Author));
      else if (k == "templates")
        TW_TRY(readList(item, k, m.Templates));
      else
        return Unexpected(unknown("the module file", k));
    }
    return Ok();
  }
};

Error invalid(const std::string& reason) {
  const Error kind = ErrInvalidModule;  // named: a temporary would not outlive the formatting
  return Errorf("%w: %s", kind, reason);
}

// Joins kFieldTypes with the Chinese enumeration comma, for listing the allowed types in an error
// message.
std::string fieldTypeList() {
  std::string out;
  for (std::string_view t : templates::kFieldTypes) {
    if (!out.empty()) out += "、";
    out += t;
  }
  return out;
}

Result<> validateField(ManifestField& f, const std::string& label, const std::string& templateName,
                       std::set<std::string>& keys) {
  if (!validFieldKey(f.Key)) {
    return Unexpected(invalid(Sprintf("%s的 key「%s」不合规：字母开头，只用字母、数字和 _", label, f.Key)));
  }
  // insert returns false for a key already seen in this template, so a duplicate fails at its
  // second occurrence.
  if (!keys.insert(f.Key).second) {
    return Unexpected(invalid(Sprintf("模板「%s」里字段 key「%s」重复了", templateName, f.Key)));
  }
  // The label is trimmed before the empty check, so a label of only spaces counts as empty. The
  // trimmed value is the one kept.
  f.Label = trimmed(f.Label);
  if (f.Label.empty() || tooLong(f.Label, 40)) {
    return Unexpected(invalid(Sprintf("%s的 label 不能为空，最多 40 个字", label)));
  }
  if (!templates::IsValidFieldType(f.Type)) {
    return Unexpected(invalid(Sprintf("%s的 type「%s」不认识，可用的有：%s", label, f.Type, fieldTypeList())));
  }
  // A select field needs 1 to kMaxOptions options. Every other type must have none.
  if (f.Type == templates::kFieldSelect) {
    if (f.Options.empty() || f.Options.size() > kMaxOptions) {
      return Unexpected(invalid(Sprintf("%s是 select，需要 1 到 %d 个 options", label, kMaxOptions)));
    }
  } else if (!f.Options.empty()) {
    return Unexpected(invalid(Sprintf("%s不是 select，不能写 options", label)));
  }
  return Ok();
}

Result<> validateTemplate(ManifestTemplate& t, size_t index, const std::string& moduleIcon,
                          std::set<std::string>& keys) {
  // Messages number templates from 1, so index 0 is the first template.
  const std::string label = Sprintf("第 %d 个模板", index + 1);
  if (!validTemplateKey(t.Key)) {
    return Unexpected(invalid(Sprintf("%s的 key「%s」不合规：小写字母开头，只用小写字母、数字、_ 和 -", label, t.Key)));
  }
  // keys is shared by all templates of one module, so template keys must be unique across the
  // whole module.
  if (!keys.insert(t.Key).second) return Unexpected(invalid(Sprintf("模板 key「%s」重复了", t.Key)));
  t.Name = trimmed(t.Name);
  if (t.Name.empty() || tooLong(t.Name, 40)) {
    return Unexpected(invalid(Sprintf("%s的 name 不能为空，最多 40 个字", label)));
  }
  // An empty icon inherits the module's icon, which validate has already filled in, and then both
  // pass the same 8-character limit.
  if (t.Icon.empty()) t.Icon = moduleIcon;
  if (tooLong(t.Icon, 8) || tooLong(t.Description, 200)) {
    return Unexpected(invalid(Sprintf("%s的 icon 或 description 太长", label)));
  }
  if (t.Fields.empty() || t.Fields.size() > kMaxFields) {
    return Unexpected(invalid(Sprintf("%s要有 1 到 %d 个字段", label, kMaxFields)));
  }
  // A fresh set for each template, so the same field key may appear in different templates.
  std::set<std::string> fieldKeys;
  for (size_t i = 0; i < t.Fields.size(); ++i) {
    TW_TRY(validateField(t.Fields[i], Sprintf("模板「%s」的第 %d 个字段", t.Name, i + 1), t.Name, fieldKeys));
  }
  return Ok();
}

// Checks run in this order and stop at the first failure. Fields trimmed or filled in before that
// point stay changed in m.
Result<> validate(Manifest& m) {
  if (m.Format != kManifestFormat) return Unexpected(invalid(Sprintf("format 必须是 %d", kManifestFormat)));
  if (!validModuleID(m.ID)) {
    return Unexpected(invalid(Sprintf("id「%s」不合规：小写字母开头，只用小写字母、数字和 -，2 到 40 个字符", m.ID)));
  }
  // Rejects the id of any built-in module and kCustom.
  if (IsBuiltinID(m.ID)) return Unexpected(invalid(Sprintf("id「%s」是内置模块的，换一个", m.ID)));
  m.Name = trimmed(m.Name);
  if (m.Name.empty() || tooLong(m.Name, 40)) return Unexpected(invalid("name 不能为空，最多 40 个字"));
  if (m.Icon.empty()) m.Icon = kDefaultIcon;
  if (tooLong(m.Icon, 8) || tooLong(m.Description, 200) || tooLong(m.Version, 20) || tooLong(m.Author, 60)) {
    return Unexpected(invalid("icon、description、version 或 author 太长"));
  }
  if (m.Templates.empty() || m.Templates.size() > kMaxTemplates) {
    return Unexpected(invalid(Sprintf("templates 要有 1 到 %d 个", kMaxTemplates)));
  }
  std::set<std::string> keys;
  // The module icon passed here has already been defaulted above.
  for (size_t i = 0; i < m.Templates.size(); ++i) TW_TRY(validateTemplate(m.Templates[i], i, m.Icon, keys));
  return Ok();
}

// Writes nothing for an empty string, so the key is absent rather than "".
void putIfSet(nlohmann::ordered_json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

Module builtin(std::string id, std::string name, std::string description, std::string icon,
               std::vector<std::string> templateIDs) {
  return Module{.ID = std::move(id),
                .Name = std::move(name),
                .Description = std::move(description),
                .Icon = std::move(icon),
                .TemplateIDs = std::move(templateIDs),
                .Source = std::string(kSourceBuiltin)};
}

}  // namespace

nlohmann::ordered_json ToJSON(const Module& m) {
  nlohmann::ordered_json j;
  j["id"] = m.ID;
  j["name"] = m.Name;
  j["description"] = m.Description;
  j["icon"] = m.Icon;
  j["templateIds"] = m.TemplateIDs;
  // core is written only when true, never as false.
  if (m.Core) j["core"] = true;
  j["source"] = m.Source;
  putIfSet(j, "version", m.Version);
  putIfSet(j, "author", m.Author);
  return j;
}

nlohmann::ordered_json ToJSON(const Manifest& m) {
  nlohmann::ordered_json j;
  j["format"] = m.Format;
  j["id"] = m.ID;
  j["name"] = m.Name;
  putIfSet(j, "icon", m.Icon);
  putIfSet(j, "description", m.Description);
  putIfSet(j, "version", m.Version);
  putIfSet(j, "author", m.Author);
  auto& list = j["templates"] = nlohmann::ordered_json::array();
  for (const ManifestTemplate& t : m.Templates) {
    nlohmann::ordered_json tj;
    tj["key"] = t.Key;
    tj["name"] = t.Name;
    putIfSet(tj, "icon", t.Icon);
    putIfSet(tj, "description", t.Description);
    if (t.AllowsAttachments) tj["allowsAttachments"] = true;
    auto& fields = tj["fields"] = nlohmann::ordered_json::array();
    for (const ManifestField& f : t.Fields) {
      nlohmann::ordered_json fj;
      fj["key"] = f.Key;
      fj["label"] = f.Label;
      fj["type"] = f.Type;
      if (!f.Options.empty()) fj["options"] = f.Options;
      if (f.Required) fj["required"] = true;
      fields.push_back(std::move(fj));
    }
    list.push_back(std::move(tj));
  }
  return j;
}

Result<Manifest> DecodeManifest(std::string_view bytes) {
  // With allow_exceptions set to false, invalid JSON produces a discarded value instead of an
  // exception.
  Json doc = Json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) return Unexpected(Error::New("json: the text is not valid JSON"));
  Manifest m;
  TW_TRY(reader().read(doc, m));
  return m;
}

Result<Manifest> ParseManifest(std::string_view bytes) {
  // The size check comes before parsing. The message gives the limit in whole KB, so a limit of
  // 65536 bytes would print 64.
  if (bytes.size() > kMaxManifestBytes) {
    return Unexpected(invalid(Sprintf("文件太大（最多 %d KB）", kMaxManifestBytes / 1024)));
  }
  auto m = DecodeManifest(bytes);
  // Decoding errors are wrapped with ErrInvalidModule, so the handlers answer them with 400.
  if (!m) return Unexpected(invalid(Sprintf("不是有效的模块文件：%v", m.error())));
  // validate works in place, so the returned manifest holds the trimmed and defaulted values.
  TW_TRY(validate(*m));
  return m;
}

// A linear scan of Builtins, and kCustom also counts as built in.
bool IsBuiltinID(std::string_view id) {
  for (const Module& m : Builtins()) {
    if (m.ID == id) return true;
  }
  return id == kCustom;
}

// The name is moduleID + "/" + templateKey; for example, module "notes" with key "item" gives
// "notes/item". Neither part may contain "/", so different pairs never give the same name, and the
// same pair always gives the same id.
std::string TemplateID(std::string_view moduleID, std::string_view templateKey) {
  std::string name = std::string(moduleID) + "/" + std::string(templateKey);
  // The namespace is a valid constant, so this cannot fail.
  return uuid::NewV5(kTemplateNamespace, name).value();
}

const std::vector<Module>& Builtins() {
  // A function-local static, built once on first call. C++ makes that initialization thread-safe.
  static const std::vector<Module> kBuiltins = {
      builtin("models3d", "3D 模型", "STL / OBJ / GLB / 3MF 模型，浏览器里直接旋转查看", "🧊",
              {"00000000-0000-4000-9000-000000000011"}),
      builtin("bookmarks", "网址", "收藏的网站和链接", "🔖", {"00000000-0000-4000-9000-000000000001"}),
      builtin("passwords", "密码", "账号密码，在浏览器里加密，服务器也看不到", "🔑",
              {"00000000-0000-4000-9000-000000000010"}),
      builtin("docs", "文档", "Markdown 笔记和文档", "📝", {"00000000-0000-4000-9000-000000000004"}),
      builtin("files", "文件", "可以挂附件的文件资料", "📁", {"00000000-0000-4000-9000-000000000003"}),
      builtin("snippets", "代码片段", "常用代码", "💻", {"00000000-0000-4000-9000-000000000009"}),
      builtin("ai", "AI 工具", "MCP、RAG、Skill、Agent 配置", "🤖",
              {"00000000-0000-4000-9000-000000000005", "00000000-0000-4000-9000-000000000006",
               "00000000-0000-4000-9000-000000000007", "00000000-0000-4000-9000-000000000008"}),
      builtin("it", "IT 资产", "主机、IP、账号等运维资料", "🖥️", {"00000000-0000-4000-9000-000000000002"}),
  };
  return kBuiltins;
}

const Module& CustomModule() {
  // Built like the others, but with Core set. ToJSON then writes "core": true for it.
  static const Module kModule = [] {
    Module m = builtin(std::string(kCustom), "自定义模板", "你自己在「设置 → 模板」里建的模板", "🧩", {});
    m.Core = true;
    return m;
  }();
  return kModule;
}

}  // namespace tw::modules
