/*
 * Applies the tag rules over Repo: trimmed, non-empty names, at most kMaxLinks parents or
 * children, parents that exist, and a hierarchy without cycles. Create and Update run their checks
 * and writes in one Atomically callback, so a refusal at any step returns before the write it
 * guards or together with it. Resource tagging goes through linkResourceTags, either in a
 * transaction of its own or in the caller's.
 */
#include "tags/service.hpp"

#include <set>

#include "base/utf8.hpp"

namespace tw::tags {
namespace {

// Applied only to failures from Insert and Update; any other error is returned unchanged.
Error nameTakenOr(Error err) {
  if (db::IsUniqueViolation(err)) return ErrNameTaken;
  return err;
}

// Runs one GetByID per id, in order and with repeats included; the first missing id stops the loop
// with ErrParentNotFound.
Result<> requireParents(Repo& r, const std::vector<std::string>& parentIDs) {
  for (const auto& p : parentIDs) {
    auto parent = r.GetByID(p);
    if (!parent && Is(parent.error(), ErrNotFound)) return Unexpected(ErrParentNotFound);
    if (!parent) return Unexpected(parent.error());
  }
  return Ok();
}

// Refuses when any of `below` is `above` or one of its ancestors.
Result<> refuseCycles(Repo& r, const std::vector<std::string>& below, const std::vector<std::string>& above) {
  // Checks every pair, so kMaxLinks children and kMaxLinks parents cost kMaxLinks squared ancestor
  // queries. A tag that appears in both lists is caught by WouldCreateCycle's equality check.
  for (const auto& b : below) {
    for (const auto& a : above) {
      TW_ASSIGN_OR_RETURN(bool cycle, r.WouldCreateCycle(b, a));
      if (cycle) return Unexpected(ErrCycle);
    }
  }
  return Ok();
}

}  // namespace

Result<ListResult> Service::List() { return repo_.List(); }

// The children are linked in the same transaction as the tag itself, so a child id that
// names no tag leaves nothing behind.
Result<Tag> Service::Create(const CreateInput& in) {
  std::string name(utf8::TrimSpace(in.Name));
  if (name.empty()) return Unexpected(ErrNameRequired);
  // This is checked before the transaction opens, so an oversized request touches no table.
  if (in.ParentIDs.size() > kMaxLinks || in.ChildIDs.size() > kMaxLinks) return Unexpected(ErrTooManyLinks);
  return repo_.Atomically([&](Repo& r) -> Result<Tag> {
    TW_TRY(requireParents(r, in.ParentIDs));
    // The new tag has no edges yet, so a cycle needs a child that is a parent or an ancestor of
    // one: with a > b > c, parents {c} and children {a} are refused.
    TW_TRY(refuseCycles(r, in.ChildIDs, in.ParentIDs));
    auto tag = r.Insert(name, in.Description, in.Color.empty() ? kDefaultColor : in.Color);
    if (!tag) return Unexpected(nameTakenOr(std::move(tag).error()));
    TW_TRY(r.SetParents(tag->ID, in.ParentIDs));
    // r has a null db_, so these edges join this transaction, and a child id that fails makes the
    // whole creation fail.
    TW_TRY(r.AddParents(in.ChildIDs, tag->ID));
    return tag;
  });
}

Result<Tag> Service::Update(const std::string& id, const UpdateInput& in) {
  // The trimmed name is only tested here; Update stores in.Name and in.Color exactly as given,
  // with no default colour.
  if (utf8::TrimSpace(in.Name).empty()) return Unexpected(ErrNameRequired);
  if (in.ParentIDs.size() > kMaxLinks) return Unexpected(ErrTooManyLinks);
  return repo_.Atomically([&](Repo& r) -> Result<Tag> {
    TW_TRY(requireParents(r, in.ParentIDs));
    TW_TRY(refuseCycles(r, {id}, in.ParentIDs));
    auto tag = r.Update(id, in.Name, in.Description, in.Color);
    if (!tag) return Unexpected(nameTakenOr(std::move(tag).error()));
    // Only the edges where this tag is the child are replaced, so its children stay linked.
    TW_TRY(r.SetParents(id, in.ParentIDs));
    return tag;
  });
}

Result<> Service::Delete(const std::string& id) { return repo_.Delete(id); }

namespace {
Result<> linkResourceTags(Repo& r, const std::string& resourceID, const std::vector<std::string>& names) {
  std::set<std::string> seen;
  std::vector<std::string> ids;
  for (const auto& raw : names) {
    std::string name(utf8::TrimSpace(raw));
    // Trimming before the set check folds "x" and "  x " into one tag, and empty names are
    // dropped.
    if (name.empty() || !seen.insert(name).second) continue;
    TW_ASSIGN_OR_RETURN(std::string id, r.Use(name));
    ids.push_back(std::move(id));
  }
  return r.ReplaceResourceTags(resourceID, ids);
}
}  // namespace

Result<std::vector<std::string>> Service::SetResourceTags(const std::string& resourceID,
                                                          const std::vector<std::string>& names) {
  TW_TRY(repo_.Atomically([&](Repo& r) { return linkResourceTags(r, resourceID, names); }));
  // The names are read after Atomically returns, sorted by name.
  return repo_.TagsForResource(resourceID);
}

Result<std::vector<std::string>> Service::SetResourceTags(db::Tx& tx, const std::string& resourceID,
                                                          const std::vector<std::string>& names) {
  Repo in(tx);
  // linkResourceTags never calls Atomically, which a Repo over a transaction must not do.
  TW_TRY(linkResourceTags(in, resourceID, names));
  return in.TagsForResource(resourceID);
}

Result<std::vector<std::string>> Service::TagsForResource(const std::string& resourceID) {
  return repo_.TagsForResource(resourceID);
}

Result<std::map<std::string, std::vector<std::string>>> Service::TagsForResources(
    const std::vector<std::string>& resourceIDs) {
  return repo_.TagsForResources(resourceIDs);
}

}  // namespace tw::tags
