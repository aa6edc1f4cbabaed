/*
 * Table tests pin down three things: the searchable text of raw JSON values, the snippet window of
 * around, and the order in which explain tries a resource's parts.
 */
#include "resources/search.hpp"

#include <gtest/gtest.h>

namespace tw::resources {
namespace {

TEST(PlainValues, NumbersStringsAndArrays) {
  struct Case {
    std::string raw;
    std::vector<std::string> want;
  };
  // These cases mark the exponent bounds of the number form: 123456 stays decimal while 1234567
  // turns to exponent form, and 0.0001 stays decimal while 0.00001 does not.
  const Case cases[] = {
      {"8080", {"8080"}},
      {"123456", {"123456"}},
      {"1234567", {"1.234567e+06"}},
      {"0.00001", {"1e-05"}},
      {"0.0001", {"0.0001"}},
      {"-2.50", {"-2.5"}},
      {"1e21", {"1e+21"}},
      {"0.1", {"0.1"}},
      {R"("a\u00e9b")", {"a\u00e9b"}},
      {R"(["x", 3, true, null, {"k":1}, ["y"], "z"])", {"x", "3", "z"}},
      {"true", {}},
      {"null", {}},
      {R"({"a":"b"})", {}},
      {"1e400", {}},  // not a 64-bit float
  };
  for (const auto& c : cases) EXPECT_EQ(plainValues(c.raw), c.want) << c.raw;
}

TEST(Around, WindowsEllipsesAndWhiteSpace) {
  const std::string pad24(24, 'a');
  struct Case {
    std::string text, q;
    std::optional<std::string> want;
  };
  // pad24 fills exactly the 24 code points on each side, so the fourth case has no ellipsis; the
  // extra character at each end in the fifth case makes both ellipses appear.
  const Case cases[] = {
      {"hello world", "WORLD", "hello world"},
      {"nothing here", "zzz", std::nullopt},
      {"  spaced\t\n  out\u3000text  ", "out text", "spaced out text"},
      {pad24 + "X" + pad24, "x", pad24 + "X" + pad24},
      {"b" + pad24 + "X" + pad24 + "c", "x", "…" + pad24 + "X" + pad24 + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(around(c.text, c.q), c.want) << c.text;
  // Code points, not bytes: of 30 Chinese characters before the match, 24 are kept.
  std::string han;
  for (int i = 0; i < 30; ++i) han += "文";
  // The match starts at code point 30, so the window starts at 6, and the single trailing
  // character fits whole.
  auto got = around(han + "档案" + "尾", "档案");
  std::string want = "…";
  for (int i = 0; i < 24; ++i) want += "文";
  EXPECT_EQ(got, want + "档案尾");
}

TEST(Explain, TitleThenTagThenDescriptionThenPlainFieldsInOrder) {
  templates::Template tpl;
  tpl.Fields = {
      templates::Field{.Key = "port", .Label = "端口", .Type = "number", .SortOrder = 2},
      templates::Field{.Key = "pin", .Label = "PIN", .Type = "secret", .SortOrder = 0},
      templates::Field{.Key = "notes", .Label = "备注", .Type = "textarea", .SortOrder = 1},
  };
  Resource r;
  r.Title = "Router";
  r.Tags = std::vector<std::string>{"网络设备", "home"};
  r.Description = "in the hall";
  r.TypeData = R"({"notes":"ports: 8081","pin":"sealed-8080-text","port":8080})";

  struct Case {
    std::string q, where, snippet;
  };
  // None of the field queries match the title, tags or description, which explain tries first.
  const Case cases[] = {
      {"rout", "标题", ""},
      {"设备", "标签", "网络设备"},
      {"HALL", "描述", "in the hall"},
      {"808", "备注", "ports: 8081"},  // the lower sort order is looked at first
      {"8080", "端口", "8080"},        // the sealed secret is never looked at
      {"absent", "", ""},
  };
  for (const auto& c : cases) {
    Explanation e = explain(&tpl, c.q, r);
    EXPECT_EQ(e.Where, c.where) << c.q;
    EXPECT_EQ(e.Snippet, c.snippet) << c.q;
  }
  // Without a template no field is read, so a value found only in the type data explains nothing.
  EXPECT_EQ(explain(nullptr, "8080", r).Where, "");
}

}  // namespace
}  // namespace tw::resources
