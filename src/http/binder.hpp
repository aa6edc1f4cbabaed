// Binding JSON request bodies into records with validation rules.
//
//   struct loginRequest { std::string Username, Password; };
//   const Binder<loginRequest> kLogin("loginRequest",
//       {Field("Username", "username", &loginRequest::Username, "required"),
//        Field("Password", "password", &loginRequest::Password, "required")});
//   auto req = kLogin.Bind(r.body);  // Result<loginRequest>; failures are ErrBind
//
// Malformed JSON, including anything but white space after the value, fails with the
// decoder's own message; a violated rule with "Key: 'loginRequest.Username'
// Error:Field validation for 'Username' failed on the 'required' tag", one line per
// failing field. Rules: required, min=N, max=N (characters for text, elements for lists,
// the value for numbers), oneof=a b c. Members not described are ignored; a member of the
// wrong type fails like the decoder does. A body of `null` binds as `{}`.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/rawjson.hpp"
#include "http/request.hpp"

namespace tw::http {

inline const Sentinel ErrBind{"invalid request body"};

// A member kept as the bytes it was sent with (numbers keep their digits), for values that
// must not pass through a DOM. Empty when the member is absent; "null" when sent as null.
// Only Binder::Bind fills it: a record bound from a DOM (binder::Apply) gets it empty.
struct RawJSON {
  std::string bytes;
};

namespace binder {

// What a member holds once decoded, for validation.
struct Decoded {
  bool present = false;  // a non-null value was given
  bool isText = false, isNumber = false, isList = false, isBool = false;
  std::string text;
  double number = 0;
  size_t length = 0;
};

struct FieldSpec {
  std::string name;  // as in messages: "Username"
  std::string key;   // JSON member: "username"
  std::string rules;
  // Decodes the member into the record; fails with the decoder's message.
  std::function<Result<Decoded>(void* record, const nlohmann::json& value, const std::string& recordName)> decode;
  // Set for RawJSON members: stores the member's bytes as sent.
  std::function<void(void* record, std::string raw)> keepRaw;
};

// A body that is one JSON value: its members as sent when it is an object, else its DOM.
struct ParsedBody {
  bool isObject = false;
  std::vector<rawjson::Member> members;
  nlohmann::json value;  // when not an object
};

Result<ParsedBody> ParseBody(std::string_view body);
Result<> Apply(const std::string& recordName, const std::vector<FieldSpec>& fields, void* record,
               const ParsedBody& body);
// For records nested in a member already decoded into a DOM.
Result<> Apply(const std::string& recordName, const std::vector<FieldSpec>& fields, void* record,
               const nlohmann::json& body);

Result<Decoded> DecodeInto(std::string& out, const nlohmann::json& v, const std::string& where);
Result<Decoded> DecodeInto(int64_t& out, const nlohmann::json& v, const std::string& where);
Result<Decoded> DecodeInto(int& out, const nlohmann::json& v, const std::string& where);
Result<Decoded> DecodeInto(double& out, const nlohmann::json& v, const std::string& where);
Result<Decoded> DecodeInto(bool& out, const nlohmann::json& v, const std::string& where);
Result<Decoded> DecodeInto(std::vector<std::string>& out, const nlohmann::json& v, const std::string& where);
// Any JSON value, kept as a DOM (for members whose shape the service checks).
Result<Decoded> DecodeInto(nlohmann::json& out, const nlohmann::json& v, const std::string& where);
// Any JSON value; the bytes are stored by FieldSpec::keepRaw.
Result<Decoded> DecodeInto(RawJSON& out, const nlohmann::json& v, const std::string& where);

template <class T>
Result<Decoded> DecodeInto(std::optional<T>& out, const nlohmann::json& v, const std::string& where) {
  if (v.is_null()) {
    out.reset();
    return Decoded{};
  }
  T inner{};
  TW_ASSIGN_OR_RETURN(Decoded d, DecodeInto(inner, v, where));
  out = std::move(inner);
  return d;
}

}  // namespace binder

// Describes one member of a record: message name, JSON key, member pointer, rules.
template <class R, class T>
binder::FieldSpec Field(std::string name, std::string key, T R::* member, std::string rules = "") {
  binder::FieldSpec f{std::move(name), std::move(key), std::move(rules), nullptr, nullptr};
  f.decode = [member](void* record, const nlohmann::json& v, const std::string& where) {
    return binder::DecodeInto(static_cast<R*>(record)->*member, v, where);
  };
  if constexpr (std::is_same_v<T, RawJSON>) {
    f.keepRaw = [member](void* record, std::string raw) { (static_cast<R*>(record)->*member).bytes = std::move(raw); };
  }
  return f;
}

template <class R>
class Binder {
 public:
  Binder(std::string recordName, std::vector<binder::FieldSpec> fields)
      : name_(std::move(recordName)), fields_(std::move(fields)) {}

  Result<R> Bind(std::string_view body) const {
    TW_ASSIGN_OR_RETURN(binder::ParsedBody parsed, binder::ParseBody(body));
    R record{};
    TW_TRY(binder::Apply(name_, fields_, &record, parsed));
    return record;
  }

 private:
  std::string name_;
  std::vector<binder::FieldSpec> fields_;
};

namespace binder {
void AnswerBindError(ResponseWriter& w, const Error& err);
}

// The request's body bound into a record; on failure the request is answered 400 with the
// binder's message and nothing is returned.
template <class R>
std::optional<R> BindOrAnswer(ResponseWriter& w, const Request& r, const Binder<R>& with) {
  auto v = with.Bind(r.body);
  if (!v) {
    binder::AnswerBindError(w, v.error());
    return std::nullopt;
  }
  return std::move(*v);
}

}  // namespace tw::http
