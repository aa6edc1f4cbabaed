/*
 * Turns an uploaded module file into ordinary templates plus a module_packages row, and undoes
 * that on removal. Upload parses the file, checks ownership against the registry, creates or
 * updates each template under an id derived from the module id and key, drops the previous
 * version's templates that the new file lacks, stores the normalised manifest, reloads the
 * registry and, for a caller who has saved a choice, adds the module to that choice. Remove
 * deletes the row, then tries to delete each template and counts those that survive. Export reads
 * the stored manifest back. Every write is followed by a registry reload, so lookups see the
 * change.
 */
#include "modules/packages.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace tw::modules {
namespace {

// Maps one manifest template onto a template record. New templates start enabled, and the id is
// deterministic, so uploading the same file again addresses the same rows.
templates::Template toTemplate(const std::string& moduleID, const ManifestTemplate& mt) {
  templates::Template t{.ID = TemplateID(moduleID, mt.Key),
                        .Name = mt.Name,
                        .Description = mt.Description,
                        .Icon = mt.Icon,
                        .AllowsAttachments = mt.AllowsAttachments,
                        .Enabled = true};
  for (const ManifestField& f : mt.Fields) {
    t.Fields.push_back(
        templates::Field{.Key = f.Key, .Label = f.Label, .Type = f.Type, .Options = f.Options, .Required = f.Required});
  }
  return t;
}

// The first n bytes of an ASCII text such as an id.
std::string firstChars(const std::string& s, size_t n) { return s.substr(0, std::min(n, s.size())); }

}  // namespace

// Updates when the id already exists and creates with that id otherwise. Any lookup error other
// than not-found aborts. An existing template keeps its Enabled flag and icon resource, so a
// re-upload does not undo what users changed.
Result<> Packages::putTemplate(templates::Template t, const std::string& moduleName) {
  auto existing = templates_.Get(t.ID);
  bool exists = existing.has_value();
  if (!existing && !Is(existing.error(), templates::ErrNotFound)) return Unexpected(existing.error());
  if (exists) {
    t.Enabled = existing->Enabled;
    t.IconResourceID = existing->IconResourceID;
  }
  // When a name is taken, up to three names are tried in order: the template's own, then with the
  // module name in full-width brackets, then with the first eight characters of its id. Only
  // ErrNameTaken moves on to the next candidate; on the last candidate any error is returned.
  const std::string baseName = t.Name;
  const std::string names[] = {baseName, baseName + "（" + moduleName + "）",
                               baseName + "（" + firstChars(t.ID, 8) + "）"};
  for (const std::string& name : names) {
    t.Name = name;
    auto stored = exists ? templates_.Update(t) : templates_.CreateWithID(t);
    if (stored) return Ok();
    // Comparing addresses tells whether this is the last array element.
    if (!Is(stored.error(), templates::ErrNameTaken) || &name == &names[2]) return Unexpected(stored.error());
  }
  return Ok();
}

// Deletion is best effort. A template still in use or already gone is left without error, and
// other failures are only logged, so callers carry on with the next template.
void Packages::dropTemplate(const std::string& templateID) {
  auto deleted = templates_.Delete(templateID);
  if (deleted || Is(deleted.error(), templates::ErrInUse) || Is(deleted.error(), templates::ErrNotFound)) return;
  log::Printf("modules: remove template %s: %v", templateID, deleted.error());
}

Result<Module> Packages::Upload(const auth::Caller& caller, std::string_view file) {
  // Parsing comes first, so a refused file changes nothing.
  TW_ASSIGN_OR_RETURN(Manifest manifest, ParseManifest(file));
  std::optional<Module> previous = registry_.Get(manifest.ID);
  // Only an existing module has an uploader to check; a new id is open to any caller. Built-in ids
  // never get here because ParseManifest refuses them.
  if (previous && !caller.OwnsOrAdministers(previous->UploadedBy)) {
    const Error kind = ErrNotYours;
    return Unexpected(Errorf("%w: 已经有人上传过 id 为「%s」的模块，只有他本人或管理员能更新它", kind, manifest.ID));
  }

  // Collects the new template ids in file order. Templates written before a later failure stay
  // stored.
  std::vector<std::string> ids;
  for (const ManifestTemplate& mt : manifest.Templates) {
    templates::Template t = toTemplate(manifest.ID, mt);
    ids.push_back(t.ID);
    TW_TRY(putTemplate(std::move(t), manifest.Name), "模板「%s」：%w", mt.Name);
  }
  // Templates of the previous upload that are absent from the new file are dropped. Those still in
  // use survive as ordinary templates that no longer belong to the module.
  if (previous) {
    for (const std::string& old : previous->TemplateIDs) {
      if (std::find(ids.begin(), ids.end(), old) == ids.end()) dropTemplate(old);
    }
  }

  // On conflict only manifest and updated_at change, so uploaded_by keeps the first uploader even
  // when an administrator replaces the module. An empty caller id is stored as a null argument.
  const std::string stored = ToJSON(manifest).dump();
  TW_TRY(
      db_.Exec("INSERT INTO module_packages (id, manifest, uploaded_by) VALUES (?1, ?2, ?3) "
               "ON CONFLICT (id) DO UPDATE SET manifest = excluded.manifest, updated_at = now()",
               manifest.ID, stored, caller.userID.empty() ? db::Arg() : db::Arg(caller.userID)));
  // The reload must happen before the module is looked up below, or the new row would not be
  // found.
  TW_TRY(registry_.Reload(Context::Background()));

  // Only a caller with a saved choice gets the id appended; a caller who never chose already sees
  // every module.
  TW_ASSIGN_OR_RETURN(auto installed, store_.Installed(caller.userID));
  if (installed.chosen) {
    installed.ids.push_back(manifest.ID);
    TW_TRY(store_.Save(caller.userID, installed.ids));
  }
  std::optional<Module> now = registry_.Get(manifest.ID);
  if (!now) return Unexpected(Errorf("modules: module %s missing after upload", manifest.ID));
  return *now;
}

Result<int> Packages::Remove(const auth::Caller& caller, const std::string& moduleID) {
  std::optional<Module> m = registry_.Get(moduleID);
  // Built-in modules and "custom" have a Source other than uploaded, so they answer
  // ErrNoSuchModule just like an unknown id.
  if (!m || m->Source != kSourceUploaded) return Unexpected(ErrNoSuchModule);
  if (!caller.OwnsOrAdministers(m->UploadedBy)) {
    const Error kind = ErrNotYours;
    return Unexpected(Errorf("%w: 这个模块是别人上传的，只有他本人或管理员能删除", kind));
  }
  // The row goes first. Each template is then dropped and read back, and any that still exists
  // counts as kept. For example, two templates with one in use answer 1.
  TW_TRY(db_.Exec("DELETE FROM module_packages WHERE id = ?1", moduleID));
  int kept = 0;
  for (const std::string& id : m->TemplateIDs) {
    dropTemplate(id);
    auto still = templates_.Get(id);
    if (still)
      ++kept;
    else if (!Is(still.error(), templates::ErrNotFound))
      return Unexpected(still.error());
  }
  TW_TRY(registry_.Reload(Context::Background()));
  return kept;
}

Result<std::string> Packages::Export(const std::string& moduleID) {
  auto row = db_.QueryRow("SELECT manifest FROM module_packages WHERE id = ?1", moduleID);
  // A missing row maps to ErrNoSuchModule; any other query error passes through unchanged.
  if (!row && Is(row.error(), db::ErrNoRows)) return Unexpected(ErrNoSuchModule);
  if (!row) return Unexpected(row.error());
  // Parsing with exceptions off turns unreadable stored JSON into an error instead of a throw;
  // dump(2) re-indents it.
  auto doc = nlohmann::ordered_json::parse(row->String(0), nullptr, false);
  if (doc.is_discarded()) return Unexpected(Errorf("modules: stored module %s is unreadable", moduleID));
  return doc.dump(2);
}

}  // namespace tw::modules
