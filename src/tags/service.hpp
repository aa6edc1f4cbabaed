// The rules over tags: names, the hierarchy without cycles, and the tags of resources.
// SetResourceTags, TagsForResource and TagsForResources are what the resource service
// needs of this module.
//
// Thread-safety: safe for concurrent use; every check that guards the hierarchy runs in
// the same transaction as the write it guards.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tags/repo.hpp"

namespace tw::tags {

struct CreateInput {
  std::string Name{};
  std::string Description{};
  std::string Color{};
  std::vector<std::string> ParentIDs{};
  std::vector<std::string> ChildIDs{};
};

// An update never changes a tag's children.
struct UpdateInput {
  std::string Name{};
  std::string Description{};
  std::string Color{};
  std::vector<std::string> ParentIDs{};
};

class Service {
 public:
  explicit Service(Repo& repo) : repo_(repo) {}

  Result<ListResult> List();
  // A tag with the trimmed name (the default colour when none is given) under the parents
  // and above the children. ErrNameRequired, ErrTooManyLinks (more than kMaxLinks parents or
  // children), ErrParentNotFound, ErrCycle, ErrNameTaken.
  Result<Tag> Create(const CreateInput& in);
  // Name, description and colour as given; the parents replaced by these.
  // ErrNameRequired, ErrTooManyLinks, ErrParentNotFound, ErrCycle, ErrNotFound, ErrNameTaken.
  Result<Tag> Update(const std::string& id, const UpdateInput& in);
  Result<> Delete(const std::string& id);

  // Gives the resource exactly the tags with these names (trimmed; empty and repeated
  // names skipped), creating missing tags and stamping each one's last use. Answers the
  // resource's tag names afterwards, by name.
  Result<std::vector<std::string>> SetResourceTags(const std::string& resourceID,
                                                   const std::vector<std::string>& names);
  // The same inside the caller's transaction, so that a resource and its tags are one commit.
  Result<std::vector<std::string>> SetResourceTags(db::Tx& tx, const std::string& resourceID,
                                                   const std::vector<std::string>& names);
  // The resource's tag names by name; empty when it has none.
  Result<std::vector<std::string>> TagsForResource(const std::string& resourceID);
  // Resource id to its tag names (in no set order); resources without tags are absent.
  Result<std::map<std::string, std::vector<std::string>>> TagsForResources(const std::vector<std::string>& resourceIDs);

 private:
  Repo& repo_;
};

}  // namespace tw::tags
