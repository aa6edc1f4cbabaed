/*
 * Keeps an in-memory catalogue of modules, built from the built-in list, the packages stored in
 * module_packages and a final custom module, together with two indexes: one from module id to
 * position and one from template id to owning module id. New builds the object and runs Reload
 * once. Reload builds fresh copies without holding the lock and swaps all three in under the
 * writer lock, so readers see either the old catalogue or the new one whole. Every lookup takes
 * the reader lock and returns copies, and the id lists come out in catalogue order.
 */
#include "modules/registry.hpp"

#include "base/log.hpp"

namespace tw::modules {

Result<std::unique_ptr<Registry>> Registry::New(const Context& ctx, db::Database& db) {
  std::unique_ptr<Registry> r(new Registry(db));
  TW_TRY(r->Reload(ctx));
  return r;
}

Result<> Registry::Reload(const Context& ctx) {
  std::vector<Module> all = Builtins();
  // Packages are read in creation order, with id breaking ties, so their place in the catalogue
  // stays the same between reloads. Known, Normalize and AllIDs answer in that order.
  TW_TRY(db_.EachArgs(ctx, "SELECT id, manifest, uploaded_by FROM module_packages ORDER BY created_at, id", {},
                      [&](const db::Row& row) -> Result<> {
                        std::string id = row.String(0);
                        auto manifest = DecodeManifest(row.String(1));
                        if (!manifest) {
                          log::Printf("modules: stored module %s is unreadable: %v", id, manifest.error());
                          // Returning Ok skips the bad row instead of aborting the whole reload;
                          // only a failing query or callback error stops it.
                          return Ok();
                        }
                        // The module id comes from the manifest, not from the row's id column,
                        // which only appears in the log line.
                        Module m{.ID = manifest->ID,
                                 .Name = manifest->Name,
                                 .Description = manifest->Description,
                                 .Icon = manifest->Icon,
                                 .Source = std::string(kSourceUploaded),
                                 .Version = manifest->Version,
                                 .Author = manifest->Author,
                                 .UploadedBy = row.IsNull(2) ? "" : row.String(2)};
                        for (const ManifestTemplate& t : manifest->Templates)
                          m.TemplateIDs.push_back(TemplateID(m.ID, t.Key));
                        all.push_back(std::move(m));
                        return Ok();
                      }));
  // Custom always goes after the built-ins and the packages.
  all.push_back(CustomModule());

  std::unordered_map<std::string, size_t> byID;
  std::unordered_map<std::string, std::string> byTemplate;
  for (size_t i = 0; i < all.size(); ++i) {
    // emplace keeps the first position when two modules share an id, so Get answers the earlier
    // one (built-ins before packages).
    byID.emplace(all[i].ID, i);
    // Assignment overwrites, so when two modules claim a template the later one in the catalogue
    // wins, the opposite of byID.
    for (const std::string& t : all[i].TemplateIDs) byTemplate[t] = all[i].ID;
  }
  // The lock covers only the swap; if the query fails above, the previous catalogue stays in place
  // untouched.
  WriterLock lock(mu_);
  all_ = std::move(all);
  byID_ = std::move(byID);
  byTemplate_ = std::move(byTemplate);
  return Ok();
}

std::vector<Module> Registry::All() const {
  ReaderLock lock(mu_);
  return all_;
}

std::optional<Module> Registry::Get(const std::string& id) const {
  ReaderLock lock(mu_);
  auto it = byID_.find(id);
  if (it == byID_.end()) return std::nullopt;
  return all_[it->second];
}

std::string Registry::ForTemplate(const std::string& templateID) const {
  ReaderLock lock(mu_);
  auto it = byTemplate_.find(templateID);
  // A template that no module claims belongs to custom.
  return it == byTemplate_.end() ? std::string(kCustom) : it->second;
}

bool Registry::Allows(const std::set<std::string>& moduleIDs, const std::string& templateID) const {
  // Example: with moduleIDs {"custom"}, every template that no module claims is allowed.
  return moduleIDs.contains(ForTemplate(templateID));
}

std::vector<std::string> Registry::Known(const std::vector<std::string>& ids) const {
  // Output order follows all_, not `ids`. Example: ids ["b","a","b","zz"] against a catalogue
  // ordered a, b gives ["a","b"], and the unknown "zz" is dropped.
  std::set<std::string> wanted(ids.begin(), ids.end());
  std::vector<std::string> out;
  ReaderLock lock(mu_);
  for (const Module& m : all_) {
    if (wanted.contains(m.ID)) out.push_back(m.ID);
  }
  return out;
}

std::vector<std::string> Registry::Normalize(const std::vector<std::string>& ids) const {
  std::set<std::string> wanted(ids.begin(), ids.end());
  std::vector<std::string> out;
  ReaderLock lock(mu_);
  for (const Module& m : all_) {
    // Core modules are added even when `ids` leaves them out.
    if (m.Core || wanted.contains(m.ID)) out.push_back(m.ID);
  }
  return out;
}

std::vector<std::string> Registry::AllIDs() const {
  std::vector<std::string> out;
  ReaderLock lock(mu_);
  for (const Module& m : all_) out.push_back(m.ID);
  return out;
}

}  // namespace tw::modules
