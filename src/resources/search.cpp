/*
 * Explains where a search query matched a resource and builds a short snippet around the match.
 * Service::Search fetches a filtered list of at most 20 rows. For each row, explain tries the
 * title, then the tags, then the description, then the template's plain fields in sort order. It
 * uses around to cut the snippet and plainValues to turn raw JSON field values into searchable
 * text. The hits are then reordered so that title matches come first, tag matches next, and
 * everything else after.
 */
#include "resources/search.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "base/rawjson.hpp"
#include "base/utf8.hpp"
#include "resources/service.hpp"

namespace tw::resources {
namespace {

constexpr size_t kSnippetContext = 24;
constexpr std::string_view kEllipsis = "…";

// Lowering maps one code point to one, so the result has the input's length and an index found in
// it is also an index into the unlowered text.
std::u32string lowered(std::u32string s) {
  for (char32_t& c : s) c = static_cast<char32_t>(utf8::ToLower(static_cast<int32_t>(c)));
  return s;
}

// Go's 'g' format with the shortest precision: plain decimals for exponents -4..5.
std::string shortestNumber(double v) {
  char sci[64];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  if (ec != std::errc()) return "";
  std::string_view text(sci, end - sci);
  int exponent = 0;
  size_t e = text.find('e');
  // Skips the exponent's '+', which from_chars for integers does not accept; "1.234567e+06" yields
  // 6.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  // Example: 1234567 has exponent 6 and stays "1.234567e+06", 0.00001 has -5 and stays "1e-05",
  // and 8080 has 3 and is rewritten in fixed form.
  if (exponent < -4 || exponent >= 6) return std::string(text);
  char fixed[64];
  auto fixedEnd = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed).ptr;
  return std::string(fixed, fixedEnd - fixed);
}

void appendPlain(std::string_view raw, std::vector<std::string>& out) {
  if (raw.empty()) return;
  if (raw.front() == '"') {
    if (auto s = rawjson::DecodeString(raw)) out.push_back(std::move(*s));
    return;
  }
  if (raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9')) {
    double v = 0;
    auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
    // The whole value must parse; a value out of range for a double, such as 1e400, sets ec and
    // adds nothing.
    if (ec == std::errc() && ptr == raw.data() + raw.size()) out.push_back(shortestNumber(v));
  }
}

bool isPlainType(std::string_view type) {
  using namespace templates;
  // Secret fields and any type not listed here are never read by explain, so their stored text
  // cannot appear in a snippet.
  for (auto t : {kFieldText, kFieldTextarea, kFieldMarkdown, kFieldCode, kFieldURL, kFieldNumber, kFieldSelect,
                 kFieldStringList}) {
    if (type == t) return true;
  }
  return false;
}

}  // namespace

bool containsFold(std::string_view text, std::string_view q) {
  // An empty q is found at position 0 and so matches any text.
  return lowered(utf8::CodePoints(text)).find(lowered(utf8::CodePoints(q))) != std::u32string::npos;
}

std::vector<std::string> plainValues(std::string_view raw) {
  std::vector<std::string> out;
  if (!raw.empty() && raw.front() == '[') {
    if (auto items = rawjson::ParseArray(raw)) {
      for (const auto& item : *items) appendPlain(item, out);
    }
    return out;
  }
  appendPlain(raw, out);
  return out;
}

std::optional<std::string> around(std::string_view text, std::string_view q) {
  std::u32string collapsed;
  // Runs of white space become one space and leading white space is dropped, so the window counts
  // only visible characters.
  for (char32_t c : utf8::CodePoints(text)) {
    if (utf8::IsSpace(static_cast<int32_t>(c))) {
      if (!collapsed.empty() && collapsed.back() != U' ') collapsed.push_back(U' ');
    } else {
      collapsed.push_back(c);
    }
  }
  if (!collapsed.empty() && collapsed.back() == U' ') collapsed.pop_back();
  std::u32string needle = lowered(utf8::CodePoints(q));
  // Searching the lowered copy gives an index that is valid in collapsed, which keeps the original
  // case for the snippet.
  size_t at = lowered(collapsed).find(needle);
  if (at == std::u32string::npos) return std::nullopt;
  // Example: a match at index 30 gives start 6, so the 24 code points before it are kept and an
  // ellipsis marks the cut; a match at index 24 or less starts the window at 0 with no ellipsis.
  size_t start = at > kSnippetContext ? at - kSnippetContext : 0;
  size_t end = std::min(collapsed.size(), at + needle.size() + kSnippetContext);
  std::string out;
  if (start > 0) out += kEllipsis;
  out += utf8::FromCodePoints(std::u32string_view(collapsed).substr(start, end - start));
  if (end < collapsed.size()) out += kEllipsis;
  return out;
}

Explanation explain(const templates::Template* tpl, std::string_view q, const Resource& r) {
  if (containsFold(r.Title, q)) return {"标题", ""};
  for (const auto& tag : r.Tags.value_or(std::vector<std::string>{})) {
    if (containsFold(tag, q)) return {"标签", tag};
  }
  if (auto snippet = around(r.Description, q)) return {"描述", std::move(*snippet)};
  if (!tpl) return {};
  // Empty type data counts as an empty object; type data that does not parse as an object ends the
  // search with an empty explanation.
  auto members = rawjson::ParseObject(r.TypeData.empty() ? "{}" : r.TypeData);
  if (!members) return {};
  std::map<std::string_view, std::string_view> byKey;
  for (const auto& m : *members) byKey[m.key] = m.raw;
  std::vector<const templates::Field*> fields;
  for (const auto& f : tpl->Fields) fields.push_back(&f);
  std::stable_sort(fields.begin(), fields.end(),
                   [](const templates::Field* a, const templates::Field* b) { return a->SortOrder < b->SortOrder; });
  for (const templates::Field* f : fields) {
    if (!isPlainType(f->Type)) continue;
    auto it = byKey.find(f->Key);
    if (it == byKey.end()) continue;
    for (const auto& value : plainValues(it->second)) {
      if (auto snippet = around(value, q)) return {f->Label, std::move(*snippet)};
    }
  }
  return {};
}

Result<std::vector<SearchHit>> Service::Search(const Context& ctx, std::string_view query, const auth::Caller& caller) {
  std::string q(utf8::TrimSpace(query));
  if (q.empty()) return std::vector<SearchHit>{};
  ListFilter f;
  f.Query = q;
  f.Limit = 20;
  TW_ASSIGN_OR_RETURN(auto list, List(ctx, f, caller));
  TW_ASSIGN_OR_RETURN(auto templatesByID, TemplatesByID());
  std::vector<std::pair<int, SearchHit>> ranked;
  for (auto& r : list) {
    auto tpl = templatesByID.find(r.TemplateID);
    const templates::Template* t = tpl == templatesByID.end() ? nullptr : &tpl->second;
    Explanation where = explain(t, q, r);
    SearchHit hit{.ID = r.ID,
                  .Title = r.Title,
                  .TemplateID = r.TemplateID,
                  .TemplateName = t ? t->Name : "",
                  .TemplateIcon = t ? t->Icon : "",
                  .IconResourceID = r.IconResourceID,
                  .SpaceID = r.SpaceID,
                  .Tags = r.Tags.value_or(std::vector<std::string>{}),
                  .Where = std::move(where.Where),
                  .Snippet = std::move(where.Snippet)};
    // Title matches rank 0 and tag matches rank 1; description matches, field matches and hits
    // with no explanation all share rank 2.
    int rank = hit.Where == "标题" ? 0 : hit.Where == "标签" ? 1 : 2;
    ranked.emplace_back(rank, std::move(hit));
  }
  // The sort is stable, so rows of equal rank keep the order in which List returned them.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SearchHit> out;
  out.reserve(ranked.size());
  for (auto& [rank, hit] : ranked) out.push_back(std::move(hit));
  return out;
}

}  // namespace tw::resources
