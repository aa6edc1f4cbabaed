// Type data: the values of a resource's fields, checked against its template, normalised,
// sealed where secret, and kept in one byte-exact stored form that the content hash covers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/encryptor.hpp"
#include "resources/model.hpp"
#include "templates/model.hpp"

namespace tw::resources {

// What building type data needs from outside.
struct TypeDataEnv {
  // The space's encryptor, asked for only when a secret must be sealed.
  std::function<Result<std::shared_ptr<crypto::Encryptor>>()> encryptor;
  // The template id of a live resource; ErrNotFound when there is no live one.
  std::function<Result<std::string>(const std::string& id)> liveTemplateOf;
};

// The new stored type data from a submission (raw JSON; "" when absent) and the previous
// stored type data ("" for none). Failures wrap ErrInvalidInput, except sealing failures.
Result<std::string> buildTypeData(const templates::Template& tpl, std::string_view submitted, std::string_view previous,
                                  const TypeDataEnv& env);

// Missing, zero bytes, null, or a string that is empty after trimming white space.
bool isEmptyValue(std::string_view raw);

// A copy with every non-empty secret value replaced by the mask, and tags never absent.
Resource Sanitize(const templates::Template* tpl, Resource r);
std::vector<Resource> SanitizeAll(std::vector<Resource> list,
                                  const std::map<std::string, templates::Template>& templatesByID);

// SHA-256 over the title, a zero byte, the stored type data, and for each attachment
// digest in ascending order a zero byte and the digest.
std::string contentHash(const std::string& title, const std::string& typeData, std::vector<std::string> digests);

}  // namespace tw::resources
