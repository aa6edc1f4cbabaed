// The resource service over one database with the real tag, template and attachment tables
// behind it, wired as start-up wires them, with one device slot for every space. Header-only,
// for tests and benchmarks alike: users link tw_resources, tw_tags, tw_templates and
// tw_attachments.
#pragma once

#include <string>

#include "attachments/repo.hpp"
#include "node/adapters.hpp"
#include "resources/service.hpp"
#include "tags/service.hpp"
#include "templates/service.hpp"

namespace tw::testing {

struct ResourceStack {
  ResourceStack(db::Database& db, const std::string& slot)
      : tagRepo(db),
        tagService(tagRepo),
        templateRepo(db),
        templateService(templateRepo),
        attachmentRepo(db),
        tags(tagService),
        templates(templateService),
        hashes(attachmentRepo),
        repo(db),
        service(
            repo, [](const std::string&) { return crypto::Encryptor::New(std::string(32, 'k')); }, tags, templates,
            hashes, [slot](const std::string&) { return slot; }) {}
  tags::Repo tagRepo;
  tags::Service tagService;
  templates::Repo templateRepo;
  templates::Service templateService;
  attachments::Repo attachmentRepo;
  node::TagLinkerOverTags tags;
  node::TemplatesOverService templates;
  node::AttachmentHashesOverRepo hashes;
  resources::Repo repo;
  resources::Service service;
};

}  // namespace tw::testing
