// Reading and validating module files.
#include "modules/model.hpp"

#include <gtest/gtest.h>

#include "http/service_error.hpp"

namespace tw::modules {
namespace {

using Json = nlohmann::ordered_json;

// Builds one field whose label is derived from its key. The type defaults to text, so callers pass
// "select" only when they need options.
Json field(const std::string& key, const std::string& type = "text") {
  return {{"key", key}, {"label", "标签 " + key}, {"type", type}};
}

// A minimal accepted file: one template with one text field and no icons. The module name is
// padded with spaces so that trimming can be observed.
Json validFile() {
  return {{"format", 1},
          {"id", "recipes"},
          {"name", "  菜谱  "},
          {"templates", Json::array({{{"key", "dish"}, {"name", "菜"}, {"fields", Json::array({field("title")})}}})}};
}

// The refusal's reason (what the node answers), or "" when the file is accepted.
std::string reasonFor(const Json& file) {
  // An accepted file gives "", so a case expecting acceptance compares with the empty string. Each
  // refusal is also checked to wrap ErrInvalidModule before its reason is extracted.
  auto m = ParseManifest(file.dump());
  if (m) return "";
  EXPECT_TRUE(Is(m.error(), ErrInvalidModule)) << m.error().message();
  return http::ReasonOf(m.error(), ErrInvalidModule);
}

// Replaces the only template's fields with n distinct text fields f0, f1 and so on. This probes
// the field-count bounds without tripping the duplicate-key rule.
Json withFields(size_t n) {
  Json f = validFile();
  auto& fields = f["templates"][0]["fields"] = Json::array();
  for (size_t i = 0; i < n; ++i) fields.push_back(field("f" + std::to_string(i)));
  return f;
}

// Gives the template a single select field with the given number of options. Passing 0 leaves an
// empty array, which tests the lower bound.
Json select(size_t options) {
  Json f = validFile();
  Json s = field("choice", "select");
  s["options"] = Json::array();
  for (size_t i = 0; i < options; ++i) s["options"].push_back("o" + std::to_string(i));
  f["templates"][0]["fields"] = Json::array({s});
  return f;
}

TEST(ManifestTest, NormalisesWhatItStores) {
  auto m = ParseManifest(validFile().dump());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Name, "菜谱");
  EXPECT_EQ(m->Icon, "🧩");
  EXPECT_EQ(m->Templates[0].Icon, "🧩");
  // Compares the whole output in member order: the trimmed name, the default icon filled in at
  // both levels, and the absent optional members (description, version, author, required, options)
  // left out.
  EXPECT_EQ(
      ToJSON(*m).dump(),
      R"({"format":1,"id":"recipes","name":"菜谱","icon":"🧩","templates":[{"key":"dish","name":"菜","icon":"🧩",)"
      R"("fields":[{"key":"title","label":"标签 title","type":"text"}]}]})");
}

TEST(ManifestTest, RefusesWithTheReason) {
  // The accepted field types in the order the refusal prints them. The unknown-type case appends
  // this string to its expected reason, so adding a type means updating it.
  const std::string types =
      "text、textarea、markdown、code、url、number、select、stringlist、secret、password、"
      "reference、image、file、video";
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string reason;  // "" when accepted
  };
  // A reason of "*" marks decoder refusals (wrong JSON type, unknown member), whose wording comes
  // from the decoder and is checked only by its prefix. The two-letter and 41-character ids pin
  // both ends of the length rule.
  const std::vector<Case> cases = {
      {"format", [](Json& f) { f["format"] = 2; }, "format 必须是 1"},
      {"format as text", [](Json& f) { f["format"] = "1"; }, "*"},
      {"unknown member", [](Json& f) { f["templatez"] = Json::array(); }, "*"},
      {"unknown field member", [](Json& f) { f["templates"][0]["fields"][0]["hint"] = "x"; }, "*"},
      {"one-letter id", [](Json& f) { f["id"] = "a"; },
       "id「a」不合规：小写字母开头，只用小写字母、数字和 -，2 到 40 个字符"},
      {"two-letter id", [](Json& f) { f["id"] = "ab"; }, ""},
      {"upper-case id", [](Json& f) { f["id"] = "Ab"; },
       "id「Ab」不合规：小写字母开头，只用小写字母、数字和 -，2 到 40 个字符"},
      {"41-character id", [](Json& f) { f["id"] = "a" + std::string(40, 'b'); },
       "id「a" + std::string(40, 'b') + "」不合规：小写字母开头，只用小写字母、数字和 -，2 到 40 个字符"},
      {"custom", [](Json& f) { f["id"] = "custom"; }, "id「custom」是内置模块的，换一个"},
      {"built-in id", [](Json& f) { f["id"] = "docs"; }, "id「docs」是内置模块的，换一个"},
      {"blank name", [](Json& f) { f["name"] = "   "; }, "name 不能为空，最多 40 个字"},
      {"long icon", [](Json& f) { f["icon"] = "123456789"; }, "icon、description、version 或 author 太长"},
      {"long author", [](Json& f) { f["author"] = std::string(61, 'a'); }, "icon、description、version 或 author 太长"},
      {"no templates", [](Json& f) { f["templates"] = Json::array(); }, "templates 要有 1 到 20 个"},
      {"bad template key", [](Json& f) { f["templates"][0]["key"] = "Dish"; },
       "第 1 个模板的 key「Dish」不合规：小写字母开头，只用小写字母、数字、_ 和 -"},
      {"repeated template key",
       [](Json& f) {
         // Copies the first template under another name, so only the key repeats.
         Json t = f["templates"][0];
         t["name"] = "另一个";
         f["templates"].push_back(t);
       },
       "模板 key「dish」重复了"},
      {"blank template name", [](Json& f) { f["templates"][0]["name"] = ""; },
       "第 1 个模板的 name 不能为空，最多 40 个字"},
      {"long template description", [](Json& f) { f["templates"][0]["description"] = std::string(201, 'd'); },
       "第 1 个模板的 icon 或 description 太长"},
      {"no fields", [](Json& f) { f["templates"][0]["fields"] = Json::array(); }, "第 1 个模板要有 1 到 60 个字段"},
      {"bad field key", [](Json& f) { f["templates"][0]["fields"][0]["key"] = "1st"; },
       "模板「菜」的第 1 个字段的 key「1st」不合规：字母开头，只用字母、数字和 _"},
      {"repeated field key", [](Json& f) { f["templates"][0]["fields"].push_back(field("title")); },
       "模板「菜」里字段 key「title」重复了"},
      {"blank label", [](Json& f) { f["templates"][0]["fields"][0]["label"] = " "; },
       "模板「菜」的第 1 个字段的 label 不能为空，最多 40 个字"},
      {"unknown type", [](Json& f) { f["templates"][0]["fields"][0]["type"] = "date"; },
       "模板「菜」的第 1 个字段的 type「date」不认识，可用的有：" + types},
      {"options on text", [](Json& f) { f["templates"][0]["fields"][0]["options"] = {"a"}; },
       "模板「菜」的第 1 个字段不是 select，不能写 options"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own fresh copy of the valid file, so earlier cases cannot affect later
    // ones.
    Json f = validFile();
    c.change(f);
    std::string got = reasonFor(f);
    if (c.reason == "*") {
      EXPECT_TRUE(got.starts_with("不是有效的模块文件：")) << got;
    } else {
      EXPECT_EQ(got, c.reason);
    }
  }
}

TEST(ManifestTest, Limits) {
  EXPECT_EQ(reasonFor(withFields(60)), "");
  EXPECT_EQ(reasonFor(withFields(61)), "第 1 个模板要有 1 到 60 个字段");
  EXPECT_EQ(reasonFor(select(200)), "");
  EXPECT_EQ(reasonFor(select(201)), "模板「菜」的第 1 个字段是 select，需要 1 到 200 个 options");
  EXPECT_EQ(reasonFor(select(0)), "模板「菜」的第 1 个字段是 select，需要 1 到 200 个 options");

  // Character counts are code points: 40 Chinese characters fit, 41 do not.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "菜";
  Json f = validFile();
  f["name"] = forty;
  EXPECT_EQ(reasonFor(f), "");
  f["name"] = forty + "菜";
  EXPECT_EQ(reasonFor(f), "name 不能为空，最多 40 个字");

  std::string big = validFile().dump();
  // Pads the valid JSON with trailing spaces to exactly kMaxManifestBytes + 1 bytes (262145),
  // which is refused as too large. After pop_back the file is exactly 262144 bytes, and since
  // trailing whitespace is valid JSON it is accepted.
  big.append(kMaxManifestBytes + 1 - big.size(), ' ');
  auto m = ParseManifest(big);
  ASSERT_FALSE(m);
  EXPECT_EQ(http::ReasonOf(m.error(), ErrInvalidModule), "文件太大（最多 256 KB）");
  big.pop_back();
  EXPECT_TRUE(ParseManifest(big));
}

TEST(ManifestTest, TemplateIDsAreNameBased) {
  // Python's uuid.uuid5 over the same namespace and name.
  EXPECT_EQ(TemplateID("recipes", "dish"), "851a6c45-1137-5bdd-b38a-7780c8e44f83");
}

}  // namespace
}  // namespace tw::modules
