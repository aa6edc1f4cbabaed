// Navigation items and file-format icons over HTTP, against a real node on a temporary
// data directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "testing/node.hpp"

namespace tw::node {
namespace {

using testing::Browser;
using testing::HttpResponse;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

// ID of a template the node seeds. Links and resources in these tests point to it.
constexpr const char* kFiles = "00000000-0000-4000-9000-000000000003";
// Prefix shared by the seeded items' IDs. Tests use it to tell seeded items from ones created by
// other tests on the same node.
constexpr const char* kSeedPrefix = "00000000-0000-4000-8000-";

// Takes an ordered_json, so keys come back in the order the node wrote them. Several checks
// compare field order, not just field presence.
Keys keysOf(const OJson& j) {
  Keys out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Parses without throwing. A body that is not JSON, or not an object, gives "". The 204 cases
// therefore expect an empty error.
std::string errorOf(const HttpResponse& r) {
  auto j = Json::parse(r.body, nullptr, false);
  return j.is_object() ? j.value("error", "") : "";
}

// A row for runCases: the request to send as the admin, its expected status, and its exact error
// text.
struct Case {
  std::string name, method, path, body;
  int status;
  std::string error;
};

// All tests share one node, and items created in one test stay for the next. Tests therefore look
// items up by ID or compare counts, never the whole list.
class NavItemsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    accounts_ = new testing::NodeWithAccounts();
    node_ = &accounts_->node;
    admin_ = &accounts_->admin;
    user_ = &accounts_->user;
  }
  static void TearDownTestSuite() { delete accounts_; }

  // The whole sidebar as the admin sees it: items, memberships and tag assignments.
  static OJson list() {
    HttpResponse r = admin_->Get("/api/nav-items");
    EXPECT_EQ(r.status, 200) << r.body;
    return OJson::parse(r.body);
  }
  // The new item's id; fails the test when it is not created.
  static std::string create(const Json& body) {
    HttpResponse r = admin_->Post("/api/nav-items", body.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? Json::parse(r.body)["id"].get<std::string>() : "";
  }
  static std::string group(const std::string& label) { return create({{"kind", "group"}, {"label", label}}); }
  // Group id to the item's position in it.
  static std::map<std::string, int64_t> groupsOf(const std::string& itemID) {
    std::map<std::string, int64_t> out;
    OJson l = list();
    for (const auto& m : l["memberships"]) {
      if (m["navItemId"] == itemID) out[m["groupId"]] = m["sortOrder"];
    }
    return out;
  }
  // Returns a JSON null when no item has that ID.
  static OJson itemOf(const std::string& id) {
    OJson l = list();
    for (const auto& item : l["items"]) {
      if (item["id"] == id) return item;
    }
    return nullptr;
  }
  // Every case is sent by the admin through Do, whatever the method.
  static void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      HttpResponse r = admin_->Do(c.method, c.path, c.body);
      EXPECT_EQ(r.status, c.status) << r.body;
      EXPECT_EQ(errorOf(r), c.error);
    }
  }

  static testing::NodeWithAccounts* accounts_;
  static testing::RunningNode* node_;
  static Browser* admin_;
  static Browser* user_;
};
testing::NodeWithAccounts* NavItemsTest::accounts_ = nullptr;
testing::RunningNode* NavItemsTest::node_ = nullptr;
Browser* NavItemsTest::admin_ = nullptr;
Browser* NavItemsTest::user_ = nullptr;

// Each write carries a valid group body, so the 403 comes from the role check, not from
// validation.
TEST_F(NavItemsTest, EveryoneReadsOnlyAdministratorsWrite) {
  const std::string seeded = std::string(kSeedPrefix) + "000000000001";
  const std::pair<std::string, std::string> writes[] = {
      {"POST", "/api/nav-items"},
      {"PATCH", "/api/nav-items/" + seeded},
      {"DELETE", "/api/nav-items/" + seeded},
      {"POST", "/api/nav-items/" + seeded + "/reorder"},
      {"POST", "/api/file-format-icons"},
      {"PATCH", "/api/file-format-icons/x"},
      {"DELETE", "/api/file-format-icons/x"},
  };
  for (const auto& [method, path] : writes) {
    SCOPED_TRACE(method + " " + path);
    HttpResponse r = user_->Do(method, path, R"({"kind":"group","label":"x"})");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(errorOf(r), "forbidden");
  }
  EXPECT_EQ(user_->Get("/api/nav-items").status, 200);
  HttpResponse icons = user_->Get("/api/file-format-icons");
  EXPECT_EQ(icons.status, 200);
  // Expects no icons yet, so this test must run before FileFormatIcons, which leaves two behind.
  EXPECT_EQ(icons.body, "[]");
  // Without a cookie, even reading answers 401.
  EXPECT_EQ(Browser(node_->url()).Get("/api/nav-items").status, 401);
}

TEST_F(NavItemsTest, AFreshNodeHasTheSeededSidebar) {
  OJson l = list();
  // The top-level keys come in this order. A fresh node has no tag assignments.
  EXPECT_EQ(keysOf(l), (Keys{"items", "memberships", "tagAssignments"}));
  EXPECT_EQ(l["tagAssignments"], OJson::array());

  const std::string g1 = std::string(kSeedPrefix) + "000000000001", g2 = std::string(kSeedPrefix) + "000000000002";
  std::map<std::string, std::string> kinds, labels;
  for (const auto& item : l["items"]) {
    std::string id = item["id"];
    // Items created by other tests are skipped, so this holds whichever tests ran before.
    if (!id.starts_with(kSeedPrefix)) continue;
    kinds[id] = item["kind"];
    labels[id] = item["label"];
    // Groups have no templateId or color keys at all. Links have both.
    if (item["kind"] == "group") {
      EXPECT_EQ(keysOf(item), (Keys{"id", "kind", "label", "tagMode", "sortOrder", "createdAt", "updatedAt"}));
    } else {
      EXPECT_EQ(keysOf(item),
                (Keys{"id", "kind", "label", "templateId", "tagMode", "color", "sortOrder", "createdAt", "updatedAt"}));
    }
    EXPECT_EQ(item["tagMode"], "any");
  }
  // Three seeded groups and five seeded links.
  EXPECT_EQ(std::count_if(kinds.begin(), kinds.end(), [](auto& kv) { return kv.second == "group"; }), 3);
  EXPECT_EQ(std::count_if(kinds.begin(), kinds.end(), [](auto& kv) { return kv.second == "link"; }), 5);
  EXPECT_EQ(labels[g1], "文档");
  EXPECT_EQ(labels[std::string(kSeedPrefix) + "000000000011"], "Markdown");

  // Link id to its group and position there.
  std::map<std::string, std::pair<std::string, int64_t>> placed;
  for (const auto& m : l["memberships"]) {
    if (std::string(m["navItemId"]).starts_with(kSeedPrefix)) placed[m["navItemId"]] = {m["groupId"], m["sortOrder"]};
  }
  // Seeded link 11 sits alone in g1. Links 12 to 15 fill g2 at positions 0 to 3. The third seeded
  // group has no seeded members.
  const std::map<std::string, std::pair<std::string, int64_t>> want = {
      {std::string(kSeedPrefix) + "000000000011", {g1, 0}},
      {std::string(kSeedPrefix) + "000000000012", {g2, 0}},
      {std::string(kSeedPrefix) + "000000000013", {g2, 1}},
      {std::string(kSeedPrefix) + "000000000014", {g2, 2}},
      {std::string(kSeedPrefix) + "000000000015", {g2, 3}}};
  EXPECT_EQ(placed, want);
}

TEST_F(NavItemsTest, LinksJoinGroupsAtTheEndAndKeepTheirPlace) {
  std::string a = group("A"), b = group("B");
  std::string first = create({{"kind", "link"}, {"label", "first"}, {"groupIds", {a}}});
  std::string third = create({{"kind", "link"}, {"label", "third"}, {"groupIds", {a}}});

  // Label "  both  " is stored trimmed. An empty color is kept, not dropped. sortOrder 7 is the
  // top-level order. A already holds first at 0 and third at 1, so the new link joins A at 2 and
  // empty B at 0.
  HttpResponse made = admin_->Post("/api/nav-items", Json{{"kind", "link"},
                                                          {"label", "  both  "},
                                                          {"templateId", kFiles},
                                                          {"defaultTemplateId", kFiles},
                                                          {"color", ""},
                                                          {"sortOrder", 7},
                                                          {"groupIds", {a, b}}}
                                                         .dump());
  ASSERT_EQ(made.status, 201) << made.body;
  OJson link = OJson::parse(made.body);
  EXPECT_EQ(keysOf(link), (Keys{"id", "kind", "label", "templateId", "defaultTemplateId", "tagMode", "color",
                                "sortOrder", "createdAt", "updatedAt"}));
  EXPECT_EQ(link["label"], "both");
  EXPECT_EQ(link["tagMode"], "any");
  EXPECT_EQ(link["color"], "");  // empty, not absent
  EXPECT_EQ(link["sortOrder"], 7);
  // The create answer equals the listed row.
  EXPECT_EQ(link, itemOf(link["id"]));
  std::string both = link["id"];
  EXPECT_EQ(groupsOf(both), (std::map<std::string, int64_t>{{a, 2}, {b, 0}}));

  // Leaving A, it keeps its place in B; the others in A keep theirs.
  HttpResponse left =
      admin_->Do("PATCH", "/api/nav-items/" + both,
                 Json{{"kind", "link"}, {"label", "both"}, {"tagMode", "all"}, {"groupIds", {b}}}.dump());
  ASSERT_EQ(left.status, 200) << left.body;
  OJson updated = OJson::parse(left.body);
  EXPECT_EQ(updated, itemOf(both));  // the answer is the stored row, times included
  EXPECT_EQ(updated["createdAt"], link["createdAt"]);
  EXPECT_GE(std::string(updated["updatedAt"]), std::string(link["updatedAt"]));
  EXPECT_EQ(keysOf(updated), (Keys{"id", "kind", "label", "tagMode", "sortOrder", "createdAt", "updatedAt"}));
  EXPECT_EQ(updated["tagMode"], "all");
  EXPECT_EQ(groupsOf(both), (std::map<std::string, int64_t>{{b, 0}}));
  EXPECT_EQ(groupsOf(first), (std::map<std::string, int64_t>{{a, 0}}));
  EXPECT_EQ(groupsOf(third), (std::map<std::string, int64_t>{{a, 1}}));

  // Back into A, at its end.
  ASSERT_EQ(admin_
                ->Do("PATCH", "/api/nav-items/" + both,
                     Json{{"kind", "link"}, {"label", "both"}, {"groupIds", {b, a}}}.dump())
                .status,
            200);
  // On rejoining, A holds first at 0 and third at 1, so the link goes to 2 again. B, which it
  // never left, keeps it at 0.
  EXPECT_EQ(groupsOf(both), (std::map<std::string, int64_t>{{a, 2}, {b, 0}}));

  // Deleting a group leaves its links as items, without that membership.
  EXPECT_EQ(admin_->Do("DELETE", "/api/nav-items/" + a).status, 204);
  // Deleting a group removes only the group and its memberships. Its former links stay.
  EXPECT_EQ(itemOf(a), nullptr);
  EXPECT_NE(itemOf(first), nullptr);
  EXPECT_TRUE(groupsOf(first).empty());
  EXPECT_EQ(groupsOf(both), (std::map<std::string, int64_t>{{b, 0}}));
}

TEST_F(NavItemsTest, TagsAreReplacedOnEveryWrite) {
  std::string t1 = Json::parse(admin_->Post("/api/tags", R"({"name":"nav-t1"})").body)["id"];
  std::string t2 = Json::parse(admin_->Post("/api/tags", R"({"name":"nav-t2"})").body)["id"];
  auto tagsOf = [](const std::string& id) {
    Keys out;
    OJson l = list();
    for (const auto& t : l["tagAssignments"]) {
      if (t["navItemId"] == id) out.push_back(t["tagId"]);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // The repeated t1 collapses to one assignment. Both lists are sorted before comparison because
  // the order of the listed assignments is not checked.
  std::string link = create({{"kind", "link"}, {"label", "tagged"}, {"tagIds", {t1, t2, t1}}});
  EXPECT_EQ(tagsOf(link), (Keys{std::min(t1, t2), std::max(t1, t2)}));
  ASSERT_EQ(
      admin_
          ->Do("PATCH", "/api/nav-items/" + link, Json{{"kind", "link"}, {"label", "tagged"}, {"tagIds", {t2}}}.dump())
          .status,
      200);
  EXPECT_EQ(tagsOf(link), Keys{t2});
  // A PATCH without tagIds clears every tag.
  ASSERT_EQ(admin_->Do("PATCH", "/api/nav-items/" + link, R"({"kind":"link","label":"tagged"})").status, 200);
  EXPECT_TRUE(tagsOf(link).empty());
}

TEST_F(NavItemsTest, AGroupStaysAGroup) {
  std::string g = group("stays");
  // The kind in a PATCH is ignored for a group. An empty tagMode is stored as "any".
  HttpResponse r = admin_->Do("PATCH", "/api/nav-items/" + g, R"({"kind":"link","label":"renamed","tagMode":""})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::parse(r.body)["kind"], "group");
  EXPECT_EQ(itemOf(g)["kind"], "group");
  EXPECT_EQ(itemOf(g)["label"], "renamed");
  EXPECT_EQ(itemOf(g)["tagMode"], "any");
}

TEST_F(NavItemsTest, RefusedWritesAnswerTheirStatusAndWriteNothing) {
  std::string g = group("target"), link = create({{"kind", "link"}, {"label", "l"}});
  // Counts taken before the refused writes. They must be equal after, including after the cases
  // that answer 500.
  size_t items = list()["items"].size(), memberships = list()["memberships"].size();
  auto post = [](const Json& body) { return body.dump(); };
  // Trimming comes before the label check, so a label of only blanks fails with "label is
  // required" while "" fails binding. A link listed as a group answers 400. An ID that does not
  // exist answers 404. An unknown tag or a repeated group reaches the store and answers a generic
  // 500.
  runCases({
      {"no kind", "POST", "/api/nav-items", R"({"label":"x"})", 400,
       "Key: 'navItemRequest.Kind' Error:Field validation for 'Kind' failed on the 'required' tag"},
      {"no label", "POST", "/api/nav-items", R"({"kind":"link","label":""})", 400,
       "Key: 'navItemRequest.Label' Error:Field validation for 'Label' failed on the 'required' tag"},
      {"sort order of the wrong type", "POST", "/api/nav-items", R"({"kind":"link","label":"x","sortOrder":"1"})", 400,
       "json: cannot unmarshal string into Go struct field navItemRequest.sortOrder of type int"},
      {"blank label", "POST", "/api/nav-items", R"({"kind":"link","label":" \t "})", 400, "label is required"},
      {"unknown kind", "POST", "/api/nav-items", R"({"kind":"folder","label":"x"})", 400,
       "kind must be 'group' or 'link'"},
      {"group in a group", "POST", "/api/nav-items", post({{"kind", "group"}, {"label", "x"}, {"groupIds", {g}}}), 400,
       "a group cannot belong to another group"},
      {"a link as group", "POST", "/api/nav-items", post({{"kind", "link"}, {"label", "x"}, {"groupIds", {g, link}}}),
       400, "groupIds must reference existing groups"},
      {"unknown group", "POST", "/api/nav-items", post({{"kind", "link"}, {"label", "x"}, {"groupIds", {"nope"}}}), 404,
       "nav item not found"},
      {"tag mode in capitals", "POST", "/api/nav-items", R"({"kind":"link","label":"x","tagMode":"ANY"})", 400,
       "tagMode must be 'any' or 'all'"},
      {"unknown tag", "POST", "/api/nav-items", post({{"kind", "link"}, {"label", "x"}, {"tagIds", {"nope"}}}), 500,
       "internal error"},
      {"the same group twice", "POST", "/api/nav-items", post({{"kind", "link"}, {"label", "x"}, {"groupIds", {g, g}}}),
       500, "internal error"},
      {"update unknown", "PATCH", "/api/nav-items/nope", R"({"kind":"link","label":"x"})", 404, "nav item not found"},
      {"update into a link", "PATCH", "/api/nav-items/" + link,
       post({{"kind", "link"}, {"label", "x"}, {"groupIds", {link}}}), 400, "groupIds must reference existing groups"},
      {"delete unknown", "DELETE", "/api/nav-items/nope", "", 404, "nav item not found"},
  });
  OJson after = list();
  EXPECT_EQ(after["items"].size(), items);
  EXPECT_EQ(after["memberships"].size(), memberships);
  EXPECT_EQ(itemOf(link)["label"], "l");
  // The 500 answers must also leave their internal error in the node's output.
  EXPECT_TRUE(node_->process().WaitForOutput("navitems: internal error: "));
}

TEST_F(NavItemsTest, ReorderSwapsTwoPositions) {
  std::string g = group("ordered");
  std::string x = create({{"kind", "link"}, {"label", "x"}, {"sortOrder", 10}, {"groupIds", {g}}});
  std::string y = create({{"kind", "link"}, {"label", "y"}, {"sortOrder", 20}, {"groupIds", {g}}});
  auto reorder = [](const std::string& id, const Json& body) {
    return admin_->Post("/api/nav-items/" + id + "/reorder", body.dump());
  };

  // Without groupId, the top-level sortOrders swap: x goes 10 to 20 and y 20 to 10. Positions
  // inside the group stay as they were.
  EXPECT_EQ(reorder(x, {{"siblingId", y}}).status, 204);
  EXPECT_EQ(itemOf(x)["sortOrder"], 20);
  EXPECT_EQ(itemOf(y)["sortOrder"], 10);
  EXPECT_EQ(groupsOf(x)[g], 0);  // the top level only

  // With groupId, the two membership positions swap: x 0 to 1 and y 1 to 0. The top-level
  // sortOrders do not move.
  EXPECT_EQ(reorder(y, {{"siblingId", x}, {"groupId", g}}).status, 204);
  EXPECT_EQ(groupsOf(x)[g], 1);
  EXPECT_EQ(groupsOf(y)[g], 0);
  EXPECT_EQ(itemOf(x)["sortOrder"], 20);

  OJson before = list();
  // Reordering an item with itself, at either level, changes nothing in the list.
  EXPECT_EQ(reorder(x, {{"siblingId", x}}).status, 204);
  EXPECT_EQ(reorder(x, {{"siblingId", x}, {"groupId", g}}).status, 204);
  EXPECT_EQ(list(), before);

  std::string outside = create({{"kind", "link"}, {"label", "outside"}});
  runCases({
      {"no sibling", "POST", "/api/nav-items/" + x + "/reorder", "{}", 400,
       "Key: 'reorderRequest.SiblingID' Error:Field validation for 'SiblingID' failed on the 'required' tag"},
      {"unknown sibling", "POST", "/api/nav-items/" + x + "/reorder", R"({"siblingId":"nope"})", 500, "internal error"},
      {"unknown item", "POST", "/api/nav-items/nope/reorder", Json{{"siblingId", x}}.dump(), 500, "internal error"},
      {"sibling outside the group", "POST", "/api/nav-items/" + x + "/reorder",
       Json{{"siblingId", outside}, {"groupId", g}}.dump(), 500, "internal error"},
  });
  // Only the "outside" link was added since `before`. The failed reorders moved nothing.
  EXPECT_EQ(list()["items"].size(), before["items"].size() + 1);
  EXPECT_EQ(groupsOf(x)[g], 1);
}

TEST_F(NavItemsTest, FileFormatIcons) {
  auto resource = [](const std::string& title) {
    HttpResponse r = admin_->Post("/api/resources", Json{{"title", title}, {"templateId", kFiles}}.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    return Json::parse(r.body)["id"].get<std::string>();
  };
  std::string pdfIcon = resource("pdf icon"), other = resource("other icon");
  auto icon = [](const std::string& ext, const std::string& name, const std::string& res) {
    return Json{{"extension", ext}, {"formatName", name}, {"iconResourceId", res}}.dump();
  };

  HttpResponse made = admin_->Post(
      "/api/file-format-icons",
      Json{{"extension", " .PDF "}, {"formatName", " PDF "}, {"description", " d "}, {"iconResourceId", pdfIcon}}
          .dump());
  ASSERT_EQ(made.status, 201) << made.body;
  OJson pdf = OJson::parse(made.body);
  EXPECT_EQ(keysOf(pdf),
            (Keys{"id", "extension", "formatName", "description", "iconResourceId", "createdAt", "updatedAt"}));
  EXPECT_EQ(pdf["extension"], "pdf");
  EXPECT_EQ(pdf["formatName"], "PDF");
  EXPECT_EQ(pdf["description"], " d ");
  EXPECT_EQ(pdf["iconResourceId"], pdfIcon);
  std::string id = pdf["id"];

  // Lowercasing covers non-ASCII letters: "ÄRCHIV" becomes "ärchiv".
  HttpResponse umlaut = admin_->Post("/api/file-format-icons", icon("ÄRCHIV", "Archiv", other));
  ASSERT_EQ(umlaut.status, 201) << umlaut.body;
  EXPECT_EQ(Json::parse(umlaut.body)["extension"], "ärchiv");
  HttpResponse doc = admin_->Post("/api/file-format-icons", icon("doc", "Word", other));
  ASSERT_EQ(doc.status, 201) << doc.body;
  std::string docID = Json::parse(doc.body)["id"];

  // Uniqueness is checked on the normalised extension, so "pdf" and ".Pdf" collide with the stored
  // "pdf". "." normalises to empty and fails as required. An unknown icon resource answers 500.
  runCases({
      {"taken once normalised", "POST", "/api/file-format-icons", icon("pdf", "again", other), 409,
       "this extension already has an icon mapping"},
      {"only a dot", "POST", "/api/file-format-icons", icon(".", "dot", other), 400, "extension is required"},
      {"blank format name", "POST", "/api/file-format-icons", icon("txt", "   ", other), 400,
       "format name is required"},
      {"no icon", "POST", "/api/file-format-icons", icon("txt", "Text", ""), 400,
       "Key: 'fileFormatIconRequest.IconResourceID' Error:Field validation for 'IconResourceID' failed on the "
       "'required' tag"},
      {"unknown icon resource", "POST", "/api/file-format-icons", icon("txt", "Text", "nope"), 500, "internal error"},
      {"update onto a taken extension", "PATCH", "/api/file-format-icons/" + docID, icon(".Pdf", "Word", other), 409,
       "this extension already has an icon mapping"},
      {"update unknown", "PATCH", "/api/file-format-icons/nope", icon("txt", "Text", other), 404,
       "file format icon not found"},
      {"delete unknown", "DELETE", "/api/file-format-icons/nope", "", 404, "file format icon not found"},
  });
  EXPECT_TRUE(node_->process().WaitForOutput("fileicons: internal error: "));

  HttpResponse changed = admin_->Do("PATCH", "/api/file-format-icons/" + id, icon("PDF", "Portable", other));
  ASSERT_EQ(changed.status, 200) << changed.body;
  OJson c = OJson::parse(changed.body);
  EXPECT_EQ(c["extension"], "pdf");
  // The PATCH body has no description, so the stored one is cleared to "". createdAt is kept.
  EXPECT_EQ(c["description"], "");
  EXPECT_EQ(c["iconResourceId"], other);
  EXPECT_EQ(c["createdAt"], pdf["createdAt"]);

  OJson all = OJson::parse(admin_->Get("/api/file-format-icons").body);
  Keys order;
  for (const auto& i : all) order.push_back(i["extension"]);
  // Sorted by extension in byte order, which puts "ärchiv" after the ASCII names.
  EXPECT_EQ(order, (Keys{"doc", "pdf", "ärchiv"}));
  EXPECT_EQ(all[1], c);  // the answer is the stored row

  EXPECT_EQ(admin_->Do("DELETE", "/api/file-format-icons/" + id).status, 204);
  // The delete leaves "doc" and "ärchiv", and a plain user can read them.
  EXPECT_EQ(OJson::parse(user_->Get("/api/file-format-icons").body).size(), 2u);
}

}  // namespace
}  // namespace tw::node
