/*
 * Runs the SQL for navigation items through ex_, which is either the database or a transaction.
 * Rows become NavItem values through scanItem, which reads the columns in kColumns order.
 * Single-row statements go through oneItem, which turns a missing row into ErrNotFound. SetGroups
 * and SetTags work one statement at a time, so they are all-or-nothing only when run inside
 * Atomically. The two swap methods open their own transaction when called on the database Repo.
 */
#include "navitems/repo.hpp"

#include <algorithm>

namespace tw::navitems {
namespace {

// The order must match scanItem's Scan arguments, because the SELECT and RETURNING clauses all use
// this list.
constexpr const char* kColumns =
    "id, kind, label, template_id, default_template_id, tag_mode, color, sort_order, created_at, updated_at";

Result<NavItem> scanItem(const db::Row& row) {
  NavItem n;
  TW_TRY(row.Scan(n.ID, n.Kind, n.Label, n.TemplateID, n.DefaultTemplateID, n.TagMode, n.Color, n.SortOrder,
                  n.CreatedAt, n.UpdatedAt));
  return n;
}

// Used by GetByID, Insert and Update. An UPDATE that matches no row returns nothing from
// RETURNING, and that also becomes ErrNotFound. Other errors pass through unchanged.
Result<NavItem> oneItem(Result<db::Row> row) {
  if (!row) {
    if (Is(row.error(), db::ErrNoRows)) return Unexpected(ErrNotFound);
    return Unexpected(row.error());
  }
  return scanItem(*row);
}

// A linear scan, so SetGroups costs the product of the current and requested list lengths.
bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

Result<ListResult> Repo::List() {
  ListResult out;
  // The three queries share a transaction only when List runs inside Atomically.
  TW_ASSIGN_OR_RETURN(auto items, ex_.Query(std::string("SELECT ") + kColumns + " FROM nav_items ORDER BY sort_order"));
  out.Items.reserve(items.size());
  for (const auto& row : items) {
    TW_ASSIGN_OR_RETURN(NavItem n, scanItem(row));
    out.Items.push_back(std::move(n));
  }
  TW_ASSIGN_OR_RETURN(auto memberships,
                      ex_.Query("SELECT nav_item_id, group_id, sort_order FROM nav_item_groups ORDER BY sort_order"));
  out.Memberships.reserve(memberships.size());
  for (const auto& row : memberships) {
    GroupMembership m;
    TW_TRY(row.Scan(m.NavItemID, m.GroupID, m.SortOrder));
    out.Memberships.push_back(std::move(m));
  }
  TW_ASSIGN_OR_RETURN(auto tags, ex_.Query("SELECT nav_item_id, tag_id FROM nav_item_tags"));
  out.TagIDs.reserve(tags.size());
  // Tag rows are read with String, not Scan, so no conversion error is reported here.
  for (const auto& row : tags) out.TagIDs.push_back(TagAssignment{row.String(0), row.String(1)});
  return out;
}

Result<NavItem> Repo::GetByID(const std::string& id) {
  return oneItem(ex_.QueryRow(std::string("SELECT ") + kColumns + " FROM nav_items WHERE id = ?1", id));
}

Result<NavItem> Repo::Insert(const NavItem& item) {
  // The id and both times are left to the database and come back through RETURNING. Kind is
  // written only here, because Update does not set it.
  return oneItem(ex_.QueryRow(
      std::string("INSERT INTO nav_items (kind, label, template_id, default_template_id, tag_mode, color, sort_order) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING ") +
          kColumns,
      item.Kind, item.Label, item.TemplateID, item.DefaultTemplateID, item.TagMode, item.Color, item.SortOrder));
}

Result<NavItem> Repo::Update(const NavItem& item) {
  return oneItem(ex_.QueryRow(
      std::string("UPDATE nav_items SET label = ?2, template_id = ?3, default_template_id = ?4, tag_mode = ?5, "
                  "color = ?6, sort_order = ?7, updated_at = now() WHERE id = ?1 RETURNING ") +
          kColumns,
      item.ID, item.Label, item.TemplateID, item.DefaultTemplateID, item.TagMode, item.Color, item.SortOrder));
}

// A group id given twice is inserted twice and the second insert fails on the primary key:
// the caller's transaction then writes nothing.
Result<> Repo::SetGroups(const std::string& itemID, const std::vector<std::string>& groupIDs) {
  // The current groups are read first, so that memberships which stay are not touched and keep
  // their position.
  std::vector<std::string> current;
  TW_ASSIGN_OR_RETURN(auto rows, ex_.Query("SELECT group_id FROM nav_item_groups WHERE nav_item_id = ?1", itemID));
  for (const auto& row : rows) current.push_back(row.String(0));
  for (const auto& g : current) {
    if (contains(groupIDs, g)) continue;
    TW_TRY(ex_.Exec("DELETE FROM nav_item_groups WHERE nav_item_id = ?1 AND group_id = ?2", itemID, g));
  }
  for (const auto& g : groupIDs) {
    if (contains(current, g)) continue;
    // A new membership goes to the end of its group at max + 1, and coalesce gives 0 for an empty
    // group. Example: a group at positions 0, 1 and 4 puts the new item at 5.
    TW_TRY(
        ex_.Exec("INSERT INTO nav_item_groups (nav_item_id, group_id, sort_order) "
                 "SELECT ?1, ?2, coalesce(max(sort_order) + 1, 0) FROM nav_item_groups WHERE group_id = ?2",
                 itemID, g));
  }
  return Ok();
}

Result<> Repo::SetTags(const std::string& itemID, const std::vector<std::string>& tagIDs) {
  // The method deletes all the item's tags, then inserts each one; ON CONFLICT DO NOTHING absorbs
  // a tag that is given twice.
  TW_TRY(ex_.Exec("DELETE FROM nav_item_tags WHERE nav_item_id = ?1", itemID));
  for (const auto& t : tagIDs) {
    TW_TRY(
        ex_.Exec("INSERT INTO nav_item_tags (nav_item_id, tag_id) VALUES (?1, ?2) ON CONFLICT DO NOTHING", itemID, t));
  }
  return Ok();
}

Result<> Repo::Delete(const std::string& id) {
  TW_ASSIGN_OR_RETURN(auto r, ex_.Exec("DELETE FROM nav_items WHERE id = ?1", id));
  // Zero rows affected means no such id.
  if (r.rowsAffected == 0) return Unexpected(ErrNotFound);
  return Ok();
}

Result<> Repo::SwapSortOrders(const std::string& a, const std::string& b) {
  // On the database Repo this reruns itself inside a transaction with the transaction's Repo,
  // whose null db_ lets it fall through to the work. The reads and writes then commit together.
  if (db_) return Atomically([&](Repo& r) { return r.SwapSortOrders(a, b); });
  constexpr const char* kRead = "SELECT sort_order FROM nav_items WHERE id = ?1";
  // A missing item fails here with the wrapped database error, not ErrNotFound.
  TW_ASSIGN_OR_RETURN(db::Row ra, ex_.QueryRow(kRead, a), "navitems: read sort order of %q: %w", a);
  TW_ASSIGN_OR_RETURN(db::Row rb, ex_.QueryRow(kRead, b), "navitems: read sort order of %q: %w", b);
  constexpr const char* kWrite = "UPDATE nav_items SET sort_order = ?2 WHERE id = ?1";
  // Both values are read before any write, so the second write still has a's old value. Example:
  // a=3 and b=7 give a=7 and b=3.
  TW_TRY(ex_.Exec(kWrite, a, rb.Int(0)));
  TW_TRY(ex_.Exec(kWrite, b, ra.Int(0)));
  return Ok();
}

Result<> Repo::SwapGroupSortOrders(const std::string& groupID, const std::string& a, const std::string& b) {
  // Same pattern as SwapSortOrders, but on the membership rows of one group.
  if (db_) return Atomically([&](Repo& r) { return r.SwapGroupSortOrders(groupID, a, b); });
  constexpr const char* kRead = "SELECT sort_order FROM nav_item_groups WHERE nav_item_id = ?1 AND group_id = ?2";
  TW_ASSIGN_OR_RETURN(db::Row ra, ex_.QueryRow(kRead, a, groupID), "navitems: read position of %q in %q: %w", a,
                      groupID);
  TW_ASSIGN_OR_RETURN(db::Row rb, ex_.QueryRow(kRead, b, groupID), "navitems: read position of %q in %q: %w", b,
                      groupID);
  constexpr const char* kWrite = "UPDATE nav_item_groups SET sort_order = ?3 WHERE nav_item_id = ?1 AND group_id = ?2";
  // Only the positions inside the group change; the items' top-level sort_order stays as it was.
  TW_TRY(ex_.Exec(kWrite, a, groupID, rb.Int(0)));
  TW_TRY(ex_.Exec(kWrite, b, groupID, ra.Int(0)));
  return Ok();
}

}  // namespace tw::navitems
