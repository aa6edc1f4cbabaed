/*
 * Binds a JSON request body to a record described by a list of FieldSpec. ParseBody skips leading
 * whitespace, validates the text, and for an object keeps each top-level member's raw bytes. Apply
 * decodes only the members that fields read, calls each field's decode, which goes through a
 * DecodeInto overload and returns a Decoded summary, and then judges the comma-separated rules
 * (required, min, max, oneof) against those summaries. Every failure is an ErrBind error whose
 * text takes the wording of Go's encoding/json and validator messages; AnswerBindError writes it
 * as a 400.
 */
#include "http/binder.hpp"

#include <cmath>

#include "base/rawjson.hpp"
#include "base/utf8.hpp"
#include "http/response.hpp"

namespace tw::http::binder {
namespace {

Error bindError(std::string message) { return Error::WithKind(ErrBind, std::move(message)); }

// Whatever is neither string, number, bool, array nor object is named "null".
const char* jsonKind(const nlohmann::json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

Error mismatch(const nlohmann::json& v, const std::string& where, const char* type) {
  return bindError(Sprintf("json: cannot unmarshal %s into Go struct field %s of type %s", jsonKind(v), where, type));
}

// One rule, "min=3", split into its tag and parameter.
struct Rule {
  std::string tag, param;
};

// "required,min=3" gives {required, ""} and {min, "3"}. Empty pieces, as in "a,,b", are skipped.
// Only commas split, so "oneof=a b" keeps its spaces in the parameter.
std::vector<Rule> parseRules(const std::string& rules) {
  std::vector<Rule> out;
  size_t i = 0;
  while (i < rules.size()) {
    size_t comma = rules.find(',', i);
    std::string one = rules.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
    i = comma == std::string::npos ? rules.size() : comma + 1;
    if (one.empty()) continue;
    size_t eq = one.find('=');
    out.push_back(Rule{one.substr(0, eq), eq == std::string::npos ? "" : one.substr(eq + 1)});
  }
  return out;
}

// The size a min/max rule compares: characters of text, elements of a list, a number's value.
double measure(const Decoded& d) {
  // Text is measured in UTF-8 characters, not bytes, so "é" counts as 1.
  if (d.isText) return static_cast<double>(utf8::Count(d.text));
  if (d.isList) return static_cast<double>(d.length);
  return d.number;
}

bool passes(const Rule& rule, const Decoded& d) {
  if (rule.tag == "required") {
    if (!d.present) return false;
    if (d.isText) return !d.text.empty();
    if (d.isList) return true;
    // A number equal to 0 or a bool that is false fails required, because DecodeInto stores a bool
    // as 1 or 0.
    if (d.isNumber || d.isBool) return d.number != 0;
    return true;
  }
  // An absent optional member has no type and only `required` judges it.
  if (!d.isText && !d.isList && !d.isNumber && !d.isBool) return true;
  if (rule.tag == "min" || rule.tag == "max") {
    // strtod gives 0 for a parameter it cannot read, so "min=x" acts as min 0.
    double limit = std::strtod(rule.param.c_str(), nullptr);
    double v = measure(d);
    return rule.tag == "min" ? v >= limit : v <= limit;
  }
  if (rule.tag == "oneof") {
    // A number is compared as its truncated integer text, so 2.7 is compared as "2"; a bool is
    // compared as the empty string.
    std::string value = d.isText ? d.text : (d.isNumber ? std::to_string(static_cast<int64_t>(d.number)) : "");
    size_t i = 0;
    const std::string& opts = rule.param;
    // Looping while i <= size also tests the last option after the final space; an empty parameter
    // matches only an empty value.
    while (i <= opts.size()) {
      size_t sp = opts.find(' ', i);
      if (opts.substr(i, sp == std::string::npos ? std::string::npos : sp - i) == value) return true;
      if (sp == std::string::npos) break;
      i = sp + 1;
    }
    return false;
  }
  return true;  // unknown tags never fail
}

}  // namespace

void AnswerBindError(ResponseWriter& w, const Error& err) { WriteError(w, 400, err.message()); }

Result<ParsedBody> ParseBody(std::string_view body) {
  size_t start = 0;
  while (start < body.size() && std::string_view(" \t\r\n").find(body[start]) != std::string_view::npos) ++start;
  if (start == body.size()) return Unexpected(bindError("EOF"));
  std::string_view text = body.substr(start);
  if (auto valid = rawjson::Validate(text); !valid) {
    const std::string& msg = valid.error().message();
    // Truncated JSON is reported as "unexpected EOF" and not with the validator's own wording.
    if (msg == "unexpected end of JSON input") return Unexpected(bindError("unexpected EOF"));
    return Unexpected(bindError(msg));
  }
  ParsedBody out;
  // A top-level value that is not an object is parsed whole; Apply then rejects it unless it is
  // null.
  if (text.front() != '{') {
    out.value = nlohmann::json::parse(text, nullptr, false);
    if (out.value.is_discarded()) return Unexpected(bindError("invalid JSON"));
    return out;
  }
  auto members = rawjson::ParseObject(text);
  if (!members) return Unexpected(bindError(members.error().message()));
  out.isObject = true;
  out.members = std::move(*members);
  return out;
}

Result<> Apply(const std::string& recordName, const std::vector<FieldSpec>& fields, void* record,
               const ParsedBody& body) {
  if (!body.isObject) return Apply(recordName, fields, record, body.value);
  // Only the members a field reads are decoded, each from the bytes it was sent with, so a
  // RawJSON member and the DOM of every other member come from the same parse.
  nlohmann::json doc = nlohmann::json::object();
  // Pointers into body.members; they stay valid only while body lives, which lasts until this call
  // returns.
  std::vector<const std::string*> raw(fields.size(), nullptr);
  for (const rawjson::Member& m : body.members) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != m.key) continue;
      // A key read by more than one field is parsed only once into doc.
      if (!doc.contains(m.key)) {
        auto value = nlohmann::json::parse(m.raw, nullptr, false);
        if (value.is_discarded()) return Unexpected(bindError("invalid JSON"));
        doc[m.key] = std::move(value);
      }
      raw[i] = &m.raw;
    }
  }
  // keepRaw runs only after every rule has passed, so a failed bind never stores raw text.
  TW_TRY(Apply(recordName, fields, record, doc));
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].keepRaw && raw[i]) fields[i].keepRaw(record, *raw[i]);
  }
  return Ok();
}

Result<> Apply(const std::string& recordName, const std::vector<FieldSpec>& fields, void* record,
               const nlohmann::json& body) {
  // Absent members are decoded from this one static null, so each decoder sees the same value as
  // for an explicit null.
  static const nlohmann::json null;
  // Decoding null into a record leaves it untouched: the rules then judge an empty record.
  if (!body.is_object() && !body.is_null()) {
    return Unexpected(
        bindError(Sprintf("json: cannot unmarshal %s into Go value of type %s", jsonKind(body), recordName)));
  }
  std::vector<Decoded> decoded(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    // When the body is null, every field goes down the absent path.
    auto it = body.is_object() ? body.find(fields[i].key) : body.end();
    if (it == body.end()) {
      TW_ASSIGN_OR_RETURN(decoded[i], fields[i].decode(record, null, recordName + "." + fields[i].key));
      // An absent member is marked absent here whatever the decoder returned.
      decoded[i].present = false;
      continue;
    }
    TW_ASSIGN_OR_RETURN(decoded[i], fields[i].decode(record, *it, recordName + "." + fields[i].key));
  }
  std::string failures;
  for (size_t i = 0; i < fields.size(); ++i) {
    for (const Rule& rule : parseRules(fields[i].rules)) {
      if (passes(rule, decoded[i])) continue;
      if (!failures.empty()) failures += "\n";
      failures += Sprintf("Key: '%s.%s' Error:Field validation for '%s' failed on the '%s' tag", recordName,
                          fields[i].name, fields[i].name, rule.tag);
      // Only the first failing rule of a field is reported; the lines follow the fields' order and
      // are joined by newlines.
      break;
    }
  }
  if (!failures.empty()) return Unexpected(bindError(std::move(failures)));
  return Ok();
}

Result<Decoded> DecodeInto(std::string& out, const nlohmann::json& v, const std::string& where) {
  Decoded d;
  d.isText = true;
  // null leaves out unchanged but still marks the value as text, so min/max judge it as empty
  // text.
  if (v.is_null()) return d;
  if (!v.is_string()) return Unexpected(mismatch(v, where, "string"));
  out = v.get<std::string>();
  d.present = true;
  d.text = out;
  return d;
}

Result<Decoded> DecodeInto(double& out, const nlohmann::json& v, const std::string& where) {
  Decoded d;
  d.isNumber = true;
  if (v.is_null()) return d;
  if (!v.is_number()) return Unexpected(mismatch(v, where, "float64"));
  out = v.get<double>();
  d.present = true;
  d.number = out;
  return d;
}

namespace {

// An integer that fits [lo, hi]; `type` is the Go type named in messages.
Result<Decoded> decodeInteger(int64_t& out, const nlohmann::json& v, const std::string& where, const char* type,
                              int64_t lo, int64_t hi) {
  Decoded d;
  d.isNumber = true;
  if (v.is_null()) return d;
  if (!v.is_number()) return Unexpected(mismatch(v, where, type));
  // An integer fits when it is not an unsigned value above INT64_MAX and lies within [lo, hi].
  // 3.5, and 2147483648 for an int, both fail with the number in the message.
  bool fits = v.is_number_integer() &&
              !(v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) &&
              v.get<int64_t>() >= lo && v.get<int64_t>() <= hi;
  if (!fits) {
    return Unexpected(bindError(
        Sprintf("json: cannot unmarshal number %s into Go struct field %s of type %s", v.dump(), where, type)));
  }
  out = v.get<int64_t>();
  d.present = true;
  d.number = static_cast<double>(out);
  return d;
}

}  // namespace

Result<Decoded> DecodeInto(int64_t& out, const nlohmann::json& v, const std::string& where) {
  return decodeInteger(out, v, where, "int64", INT64_MIN, INT64_MAX);
}

Result<Decoded> DecodeInto(int& out, const nlohmann::json& v, const std::string& where) {
  // Starting from out means a null leaves the int as it was.
  int64_t wide = out;
  TW_ASSIGN_OR_RETURN(Decoded d, decodeInteger(wide, v, where, "int", INT32_MIN, INT32_MAX));
  out = static_cast<int>(wide);
  return d;
}

Result<Decoded> DecodeInto(bool& out, const nlohmann::json& v, const std::string& where) {
  Decoded d;
  d.isBool = true;
  if (v.is_null()) return d;
  if (!v.is_boolean()) return Unexpected(mismatch(v, where, "bool"));
  out = v.get<bool>();
  d.present = true;
  d.number = out ? 1 : 0;
  return d;
}

Result<Decoded> DecodeInto(std::vector<std::string>& out, const nlohmann::json& v, const std::string& where) {
  Decoded d;
  d.isList = true;
  if (v.is_null()) return d;
  // A wrong element type is reported against the whole field, with "string" as the expected type.
  if (!v.is_array()) return Unexpected(mismatch(v, where, "[]string"));
  out.clear();
  for (const auto& e : v) {
    if (!e.is_string()) return Unexpected(mismatch(e, where, "string"));
    out.push_back(e.get<std::string>());
  }
  d.present = true;
  d.length = out.size();
  return d;
}

// Only records whether the member was sent; the raw bytes are stored later by keepRaw.
Result<Decoded> DecodeInto(RawJSON&, const nlohmann::json& v, const std::string&) {
  Decoded d;
  d.present = !v.is_null();
  return d;
}

Result<Decoded> DecodeInto(nlohmann::json& out, const nlohmann::json& v, const std::string&) {
  Decoded d;
  out = v;
  d.present = !v.is_null();
  d.isList = v.is_array();
  // Length is set for objects too, but only arrays are flagged as a list, so min and max never
  // judge an object.
  d.length = v.is_array() || v.is_object() ? v.size() : 0;
  return d;
}

}  // namespace tw::http::binder
