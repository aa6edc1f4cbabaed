#include "attachments/drawing.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>

#include "attachments/model.hpp"
#include "base/encoding.hpp"

namespace tw::attachments {
namespace {

// The parser is the one the rasteriser uses, with the same limits (no XML_PARSE_HUGE):
// what it reads here is what the rasteriser would read.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct FreeDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, FreeDoc>;

Doc parse(std::string_view svg, int extra) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  if (svg.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  return Doc(xmlReadMemory(svg.data(), static_cast<int>(svg.size()), nullptr, nullptr, kParseOptions | extra));
}

Error refused(const char* why) {
  return Error::WithKind(ErrDrawingRefused, std::string(ErrDrawingRefused.text) + ": " + why);
}

std::string_view text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

bool named(const xmlNode* n, std::string_view name) { return text(n->name) == name; }

// The text as a URL parser and a CSS tokenizer would see it: CSS escapes resolved, tabs
// and line breaks (which URL parsers drop anywhere) removed, ASCII lowercased.
std::string normalised(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      size_t j = i + 1;
      unsigned long cp = 0;
      while (j < s.size() && j < i + 7 && HexDigitValue(s[j]) >= 0)
        cp = cp * 16 + static_cast<unsigned long>(HexDigitValue(s[j++]));
      if (j > i + 1) {
        if (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r' || s[j] == '\f')) ++j;
        // Only ASCII matters for a scheme; anything else stands as a letter that is not one.
        c = cp < 0x80 ? static_cast<char>(cp) : '\x7f';
        i = j - 1;
      } else {
        c = s[++i];
      }
    }
    if (c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  return out;
}

// Whether a `data:` URL starts anywhere in the text: "data:" not preceded by a character
// that would make it part of a longer scheme or word.
bool holdsDataURL(std::string_view raw) {
  std::string s = normalised(raw);
  for (size_t at = s.find("data:"); at != std::string::npos; at = s.find("data:", at + 1)) {
    if (at == 0) return true;
    char p = s[at - 1];
    bool schemeChar = (p >= 'a' && p <= 'z') || (p >= '0' && p <= '9') || p == '+' || p == '-' || p == '.';
    if (!schemeChar) return true;
  }
  return false;
}

std::string_view trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Entities declared by the document that would be read from elsewhere.
bool declaresExternalEntity(const xmlDoc* doc) {
  for (const xmlDtd* dtd : {doc->intSubset, doc->extSubset}) {
    if (!dtd) continue;
    for (const xmlNode* n = dtd->children; n; n = n->next) {
      if (n->type != XML_ENTITY_DECL) continue;
      auto etype = reinterpret_cast<const xmlEntity*>(n)->etype;
      if (etype != XML_INTERNAL_GENERAL_ENTITY && etype != XML_INTERNAL_PARAMETER_ENTITY &&
          etype != XML_INTERNAL_PREDEFINED_ENTITY) {
        return true;
      }
    }
  }
  return false;
}

Result<> checkTree(const xmlNode* first, bool inStyle) {
  for (const xmlNode* n = first; n; n = n->next) {
    switch (n->type) {
      case XML_ELEMENT_NODE: {
        if (named(n, "image")) return Unexpected(refused("it embeds an image"));
        if (named(n, "include")) return Unexpected(refused("it includes another file"));
        for (const xmlAttr* a = n->properties; a; a = a->next) {
          xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
          std::string value(text(v));
          xmlFree(v);
          std::string_view ref = trimmed(value);
          if (text(a->name) == "href" && !named(n, "a") && !ref.empty() && ref.front() != '#') {
            return Unexpected(refused("it refers to another file"));
          }
          if (holdsDataURL(value)) return Unexpected(refused("it embeds a data: URL"));
        }
        TW_TRY(checkTree(n->children, named(n, "style")));
        break;
      }
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (inStyle && holdsDataURL(text(n->content))) return Unexpected(refused("it embeds a data: URL"));
        break;
      case XML_PI_NODE:
        if (named(n, "xml-stylesheet")) return Unexpected(refused("it refers to a style sheet"));
        break;
      case XML_ENTITY_REF_NODE:
        // Every internal entity is substituted; one left is undeclared and stays empty.
        break;
      default:
        break;
    }
  }
  return Ok();
}

}  // namespace

Result<> checkDrawing(std::string_view svg) {
  // First without substituting entities, so that nothing is read from elsewhere while the
  // declarations are looked at; then with every (internal) entity substituted.
  Doc plain = parse(svg, 0);
  if (!plain) return Unexpected(ErrBadImage);
  if (declaresExternalEntity(plain.get())) return Unexpected(refused("it declares an external entity"));
  plain.reset();
  Doc doc = parse(svg, XML_PARSE_NOENT);
  if (!doc) return Unexpected(ErrBadImage);
  return checkTree(doc->children, false);
}

}  // namespace tw::attachments
