/*
 * Applies the rules for file-format icons before any row reaches the Repo. Create and Update first
 * normalise the input, trimming it, dropping one leading dot from the extension and lowering its
 * case, then check the required fields. After that they call the repository and translate a unique
 * violation into ErrExtensionTaken. List and Delete pass straight through.
 */
#include "fileicons/service.hpp"

#include <locale.h>
#include <wctype.h>

#include "base/utf8.hpp"

namespace tw::fileicons {
namespace {

// Lowers every letter by the simple Unicode case mapping of the C.UTF-8 locale (ASCII
// only should the locale be missing); an invalid byte becomes U+FFFD.
std::string lowerCase(std::string_view s) {
  // The locale is created once and kept; if C.UTF-8 cannot be opened, newlocale yields zero and
  // only ASCII letters are lowered.
  static const locale_t kUTF8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // A negative code point marks an invalid sequence; n is the number of bytes consumed, so the
    // loop always advances.
    auto [cp, n] = utf8::Decode(s);
    s.remove_prefix(n);
    if (cp < 0) {
      utf8::Append(out, 0xFFFD);
    } else if (kUTF8) {
      utf8::Append(out, static_cast<int32_t>(towlower_l(static_cast<wint_t>(cp), kUTF8)));
    } else {
      // For example, 'Q' (81) plus 32 becomes 'q' (113); all other code points are kept.
      utf8::Append(out, cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
    }
  }
  return out;
}

Result<FileFormatIcon> normalise(const Input& in) {
  std::string_view ext = utf8::TrimSpace(in.Extension);
  // " .PNG " trims to ".PNG", loses its dot and is lowered to "png". Only one dot goes, so "..png"
  // becomes ".png".
  if (ext.starts_with('.')) ext.remove_prefix(1);
  FileFormatIcon icon{.Extension = lowerCase(ext),
                      .FormatName = std::string(utf8::TrimSpace(in.FormatName)),
                      .Description = in.Description,
                      .IconResourceID = in.IconResourceID};
  // The checks run after normalising, so an extension of "." alone becomes empty and fails here.
  // Only the first failing field is reported.
  if (icon.Extension.empty()) return Unexpected(ErrExtensionRequired);
  if (icon.FormatName.empty()) return Unexpected(ErrFormatNameRequired);
  if (icon.IconResourceID.empty()) return Unexpected(ErrIconRequired);
  return icon;
}

Error extensionTakenOr(Error err) {
  // A unique violation becomes ErrExtensionTaken. Other errors, including an unknown resource's
  // foreign-key violation, pass through unchanged.
  if (db::IsUniqueViolation(err)) return ErrExtensionTaken;
  return err;
}

}  // namespace

Result<std::vector<FileFormatIcon>> Service::List() { return repo_.List(); }

Result<FileFormatIcon> Service::Create(const Input& in) {
  TW_ASSIGN_OR_RETURN(FileFormatIcon icon, normalise(in));
  auto created = repo_.Insert(icon);
  if (!created) return Unexpected(extensionTakenOr(std::move(created).error()));
  return created;
}

Result<FileFormatIcon> Service::Update(const std::string& id, const Input& in) {
  TW_ASSIGN_OR_RETURN(FileFormatIcon icon, normalise(in));
  // The id is set after normalise, which builds a fresh FileFormatIcon without one.
  icon.ID = id;
  auto updated = repo_.Update(icon);
  if (!updated) return Unexpected(extensionTakenOr(std::move(updated).error()));
  return updated;
}

Result<> Service::Delete(const std::string& id) { return repo_.Delete(id); }

}  // namespace tw::fileicons
