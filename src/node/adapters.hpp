// The small interfaces one module declares, implemented over another module's service.
// Start-up owns these and hands them out; none of the modules knows the other.
#pragma once

#include "resources/deps.hpp"
#include "tags/service.hpp"
#include "templates/service.hpp"

namespace tw::node {

class TagLinkerOverTags final : public resources::TagLinker {
 public:
  explicit TagLinkerOverTags(tags::Service& tags) : tags_(tags) {}
  Result<std::vector<std::string>> SetResourceTags(const std::string& id, const std::vector<std::string>& names) override {
    return tags_.SetResourceTags(id, names);
  }
  Result<std::vector<std::string>> TagsForResource(const std::string& id) override {
    return tags_.TagsForResource(id);
  }
  Result<std::map<std::string, std::vector<std::string>>> TagsForResources(const std::vector<std::string>& ids) override {
    return tags_.TagsForResources(ids);
  }

 private:
  tags::Service& tags_;
};

class TemplatesOverService final : public resources::TemplateSource {
 public:
  explicit TemplatesOverService(templates::Service& templates) : templates_(templates) {}
  Result<templates::Template> GetTemplate(const std::string& id) override { return templates_.Get(id); }
  Result<std::vector<templates::Template>> AllTemplates() override { return templates_.List(); }

 private:
  templates::Service& templates_;
};

}  // namespace tw::node
