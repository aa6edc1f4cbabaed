// HTTP header fields: an ordered list with case-insensitive names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::http {

class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // The first value of the field, or "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  // Replaces every field of that name.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);

  const std::vector<Field>& Fields() const { return fields_; }
  bool Empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

bool EqualFold(std::string_view a, std::string_view b);

}  // namespace tw::http
