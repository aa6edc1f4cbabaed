/*
 * Runs unattended backups into a folder outside the data directory, sealed to an X25519 key whose
 * identity is stored there in a passphrase-encrypted key file. The configuration and last results
 * are JSON in the data directory; load and save touch it only under mu_, while runMu_ serializes
 * runs and verifications and is always taken before mu_. Enable checks the folder, writes the key
 * file, saves the configuration, runs a first backup and verifies it with the identity still in
 * memory. Start's loop calls RunIfDue each tick; RunNow writes a ".partial" file, renames it into
 * place, records the outcome and prunes. VerifyLast reopens the key file with the passphrase.
 */
#include "backup/auto.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stop_token>

#include "backup/restore.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"

namespace tw::backup {
namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";
constexpr const char* kPartialSuffix = ".partial";

// The zero time is written as kZeroTime, so parseTimeText reads it back as zero.
std::string timeText(Time t) { return t == Time{} ? kZeroTime : FormatTime(t); }

// The zero time, and any time before 1970 that cannot be held, read as never.
Result<Time> parseTimeText(const std::string& text) {
  // Compared as text: "1969-12-31T…" sorts before "1970" and reads as never, like "0001-…" and the
  // empty string.
  if (text.empty() || text.starts_with("0001-") || text < "1970") return Time{};
  return ParseTime(text);
}

std::unexpected<Error> badFolder(std::string reason) {
  return Unexpected(Error::WithKind(ErrBadFolder, std::move(reason)));
}

bool isDir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string homeFolder(const FolderPlaces& places) {
  if (!places.home.empty()) return places.home;
  // Order: configured home, then $HOME, then the password database; an empty answer means no home
  // folders are suggested.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return "";
}

std::string userName(const FolderPlaces& places) {
  if (!places.user.empty()) return places.user;
  // Unlike homeFolder, the password database is tried before $USER here.
  if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_name;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return "";
}

// A mount point as the mount table writes it, with "\040" and the like for blanks.
std::string unescapeMount(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Exactly three octal digits with the first at most 3, so the value stays below 256; "\040"
    // gives 0*64 + 4*8 + 0 = 32, a space.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
        s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Writes all of `bytes` to `fd`, adding what was written to `count`.
Result<> writeAll(int fd, const std::string& path, std::string_view bytes, int64_t& count) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected(SysError("write", path, errno));
    // count grows only by what was actually written; after a short write the rest is sent on the
    // next pass.
    count += n;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// A scratch folder in the data directory, named so that backups pass it over; removed
// with its content when destroyed.
struct ScratchDir {
  std::string path;
  ~ScratchDir() {
    std::error_code ignored;
    // An empty path means the folder was never made, so there is nothing to remove.
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

bool AutoConfig::Due(Time now) const {
  if (!Enabled) return false;
  // A last attempt later than the last success means it failed, so it is retried an hour later: a
  // failed attempt at 12:00 is due at 13:00, while a success at 12:00 (attempt equal to success)
  // is due at 12:00 the next day.
  if (LastAttempt > LastSuccess) return now - LastAttempt >= std::chrono::hours(1);
  if (LastSuccess != Time{}) return now - LastSuccess >= std::chrono::hours(24);
  // Never attempted: due at once.
  return true;
}

Time AutoConfig::NextRun(Time now) const {
  if (LastAttempt > LastSuccess) return LastAttempt + std::chrono::hours(1);
  if (LastSuccess != Time{}) return LastSuccess + std::chrono::hours(24);
  return now;
}

std::string AutoConfigJSON(const AutoConfig& c) {
  ojson j = {{"enabled", c.Enabled},
             {"dir", c.Dir},
             {"keep", c.Keep},
             {"recipient", c.Recipient},
             {"keyFile", c.KeyFile},
             {"lastAttempt", timeText(c.LastAttempt)},
             {"lastSuccess", timeText(c.LastSuccess)}};
  // Optional members are left out when empty or zero; ParseAutoConfig's defaults bring them back.
  if (!c.LastFile.empty()) j["lastFile"] = c.LastFile;
  if (c.LastBytes != 0) j["lastBytes"] = c.LastBytes;
  if (!c.LastError.empty()) j["lastError"] = c.LastError;
  if (const auto& v = c.LastVerification) {
    ojson jv = {{"at", timeText(v->At)}, {"file", v->File}, {"ok", v->Ok}, {"files", v->Files}, {"bytes", v->Bytes}};
    if (!v->Error.empty()) jv["error"] = v->Error;
    j["verification"] = std::move(jv);
  }
  return j.dump(2);
}

Result<AutoConfig> ParseAutoConfig(std::string_view json) {
  try {
    // Parse errors, and members of the wrong type (value() throws on those), land in the catch
    // below.
    nlohmann::json j = nlohmann::json::parse(json);
    if (!j.is_object()) return Unexpected(Error::New("not a JSON object"));
    AutoConfig c;
    c.Enabled = j.value("enabled", false);
    c.Dir = j.value("dir", "");
    c.Keep = j.value("keep", 0);
    c.Recipient = j.value("recipient", "");
    c.KeyFile = j.value("keyFile", "");
    TW_ASSIGN_OR_RETURN(c.LastAttempt, parseTimeText(j.value("lastAttempt", "")));
    TW_ASSIGN_OR_RETURN(c.LastSuccess, parseTimeText(j.value("lastSuccess", "")));
    c.LastFile = j.value("lastFile", "");
    c.LastBytes = j.value("lastBytes", int64_t{0});
    c.LastError = j.value("lastError", "");
    // A "verification" that is not an object is ignored rather than rejected.
    if (auto it = j.find("verification"); it != j.end() && it->is_object()) {
      Verification v;
      TW_ASSIGN_OR_RETURN(v.At, parseTimeText(it->value("at", "")));
      v.File = it->value("file", "");
      v.Ok = it->value("ok", false);
      v.Files = it->value("files", int64_t{0});
      v.Bytes = it->value("bytes", int64_t{0});
      v.Error = it->value("error", "");
      c.LastVerification = std::move(v);
    }
    return c;
  } catch (const nlohmann::json::exception& e) {
    return Unexpected(Error::New(e.what()));
  }
}

std::vector<std::string> RemovableMounts(std::string_view table, std::string_view user) {
  std::vector<std::string> prefixes = {"/mnt/"};
  if (!user.empty()) {
    // The user's mount roots come before "/mnt/"; without a user only "/mnt/" applies.
    prefixes.insert(prefixes.begin(), {"/media/" + std::string(user) + "/", "/run/media/" + std::string(user) + "/"});
  }
  std::vector<std::string> out;
  while (!table.empty()) {
    size_t eol = table.find('\n');
    std::string_view line = table.substr(0, eol);
    // The last line may lack a newline; find then gives npos and the table is emptied after it.
    table = eol == std::string_view::npos ? std::string_view() : table.substr(eol + 1);
    size_t a = line.find(' ');
    if (a == std::string_view::npos) continue;
    size_t b = line.find(' ', a + 1);
    // The second space-separated field is the mount point; with no further space it runs to the
    // end of the line.
    std::string point = unescapeMount(line.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
    for (const std::string& prefix : prefixes) {
      // Strictly longer than the prefix, so "/mnt/" itself is not offered, only folders mounted
      // below it.
      if (point.size() > prefix.size() && point.starts_with(prefix)) out.push_back(point);
    }
  }
  return out;
}

std::vector<std::string> SuggestFolders(const FolderPlaces& places) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& path) {
    // Kept only if it is an existing folder, and each path only once.
    if (isDir(path) && std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  };
  std::ifstream in(places.mounts);
  // An unreadable mount table gives an empty string and so no mounts.
  std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& point : RemovableMounts(table, userName(places))) add(point);
  const std::string home = homeFolder(places);
  if (home.empty()) return out;
  for (const char* name : {"Library/Mobile Documents/com~apple~CloudDocs", "Dropbox", "OneDrive", "Google Drive",
                           "Nutstore", "坚果云", "Documents"}) {
    add(home + "/" + name);
  }
  return out;
}

Result<> Prune(const std::string& folder, int keep) {
  std::error_code ec;
  std::vector<std::string> names;
  // increment(ec) is used instead of ++, so a listing error ends the loop and is reported below
  // instead of throwing.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeErr;
    if (it->is_directory(typeErr)) continue;
    std::string name = it->path().filename().string();
    if (name.starts_with(kAutoPrefix) && name.ends_with(kBackupSuffix)) names.push_back(std::move(name));
  }
  if (ec) return Unexpected(SysError("list", folder, ec.value()));
  // Descending order puts the newest first, since the names carry the time as YYYYMMDD-HHMMSS
  // after a common prefix; with keep 2 and three backups, only the oldest is unlinked.
  std::sort(names.begin(), names.end(), std::greater<>());
  // A negative keep counts as 0.
  for (size_t i = std::max(keep, 0); i < names.size(); ++i) {
    std::string path = folder + "/" + names[i];
    if (::unlink(path.c_str()) != 0) return Unexpected(SysError("remove", path, errno));
  }
  return Ok();
}

Auto::Auto(std::string dataDir, std::function<Source()> source, AutoOptions options)
    : dataDir_(std::move(dataDir)), source_(std::move(source)), options_(std::move(options)) {}

Result<AutoConfig> Auto::load() {
  auto text = ReadWholeFile(dataDir_ + "/" + kAutoConfigFile);
  // No configuration file yet gives the default, disabled configuration.
  if (!text && Is(text.error(), ErrNotExist)) return AutoConfig{};
  if (!text) return Unexpected(text.error());
  return ParseAutoConfig(*text);
}

Result<> Auto::save(const AutoConfig& c) {
  // Replaced atomically, with mode 0600.
  return WriteFileAtomic(dataDir_ + "/" + kAutoConfigFile, AutoConfigJSON(c) + "\n", 0600);
}

Result<AutoConfig> Auto::Config() {
  MutexLock lock(mu_);
  return load();
}

Result<std::string> Auto::checkFolder(std::string_view folder) const {
  std::string path(folder);
  // Only absolute paths are accepted.
  if (!path.starts_with("/")) return badFolder("要填完整路径(以 / 开头,Windows 上是 C:\\ 这样)");
  if (!isDir(path)) return badFolder("这个文件夹不存在,先建好它");
  // realpath resolves links, so a link pointing into the data directory is still caught below.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return badFolder(SysError("realpath", path, errno).message());
  std::string resolved(real);
  std::free(real);
  // If the data directory itself cannot be resolved, the inside check is skipped.
  if (char* data = ::realpath(dataDir_.c_str(), nullptr)) {
    std::string dataReal(data);
    std::free(data);
    if (resolved == dataReal || resolved.starts_with(dataReal + "/")) {
      return badFolder("不能放在数据目录里面 —— 那样硬盘坏了备份也一起没了");
    }
  }
  // Writability is tested by creating and removing a real file, not by reading permission bits.
  std::string probe = resolved + "/.tw-write-test-XXXXXX";
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return badFolder("这个文件夹写不进去: " + SysError("create", probe, errno).message());
  ::close(fd);
  ::unlink(probe.c_str());
  return resolved;
}

Result<std::string> Auto::writeKeyFile(const std::string& folder, const X25519Identity& id,
                                       std::string_view passphrase) const {
  if (passphrase.empty()) return Unexpected(Error::New("passphrase can't be empty"));
  // Named after the first 8 hex digits of the SHA-256 of the recipient text; O_EXCL below fails
  // instead of overwriting a file of that name.
  std::string name = kKeyFilePrefix + crypto::Sha256Hex(id.Public().String()).substr(0, 8) + kKeyFileSuffix;
  std::string path = folder + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Unexpected(SysError("create", path, errno));
  int64_t count = 0;
  ScryptRecipient to(passphrase, options_.keyWorkFactor);
  Result<> written = [&]() -> Result<> {
    TW_ASSIGN_OR_RETURN(auto w, Encrypt([&](std::string_view b) { return writeAll(fd, path, b, count); }, {&to}));
    std::string text = std::string(id.String().view()) + "\n";
    Result<> r = w->Write(text);
    // The plain identity text is overwritten with zeros right after the write, whether or not it
    // succeeded.
    std::fill(text.begin(), text.end(), '\0');
    TW_TRY(r);
    TW_TRY(w->Close());
    // fsync before close, so the key file is on disk before Enable saves a configuration that
    // names it.
    if (::fsync(fd) != 0) return Unexpected(SysError("fsync", path, errno));
    return Ok();
  }();
  // A close failure replaces the result only if everything before it succeeded, so the first error
  // is kept.
  if (::close(fd) != 0 && written) written = Unexpected(SysError("close", path, errno));
  if (!written) {
    ::unlink(path.c_str());
    return Unexpected(written.error());
  }
  return path;
}

Result<AutoConfig> Auto::Enable(const Context& ctx, std::string_view folder, int keep, std::string_view passphrase) {
  // The passphrase and folder are checked before any key is generated or anything is written.
  if (utf8::Count(passphrase) < kMinPassphraseChars) return Unexpected(ErrPassphraseTooShort);
  TW_ASSIGN_OR_RETURN(std::string dir, checkFolder(folder));
  TW_ASSIGN_OR_RETURN(X25519Identity id, X25519Identity::Generate());
  // The key file is written before the configuration is saved, so the saved configuration names a
  // key file that exists.
  TW_ASSIGN_OR_RETURN(std::string keyFile, writeKeyFile(dir, id, passphrase), "write key file: %w");
  {
    MutexLock lock(mu_);
    // An unreadable configuration is replaced by defaults instead of failing Enable.
    AutoConfig c = load().value_or(AutoConfig{});
    c.Enabled = true;
    c.Dir = dir;
    // A keep of 0 or less gives kDefaultKeep; above kMaxKeep it is capped.
    c.Keep = keep <= 0 ? kDefaultKeep : std::min(keep, kMaxKeep);
    c.Recipient = id.Public().String();
    c.KeyFile = keyFile;
    c.LastError.clear();
    TW_TRY(save(c));
  }
  // Called with mu_ released, because RunNow takes runMu_ and then mu_ itself.
  AutoConfig done = RunNow(ctx);
  // The key is at hand only now: read the first backup back while it is.
  if (done.LastError.empty() && !done.LastFile.empty()) {
    MutexLock run(runMu_);
    // runMu_ keeps runs and pruning away during the check; if recording fails, the run's result is
    // returned unchanged.
    done = record(verify(ctx, done.LastFile, id)).value_or(done);
  }
  return done;
}

Result<AutoConfig> Auto::Disable() {
  MutexLock lock(mu_);
  TW_ASSIGN_OR_RETURN(AutoConfig c, load());
  c.Enabled = false;
  TW_TRY(save(c));
  return c;
}

Result<AutoConfig> Auto::SetKeep(int keep) {
  MutexLock lock(mu_);
  TW_ASSIGN_OR_RETURN(AutoConfig c, load());
  // Checked after loading, so a configuration read error is reported first.
  if (keep < 1 || keep > kMaxKeep) return Unexpected(ErrBadKeep);
  c.Keep = keep;
  TW_TRY(save(c));
  return c;
}

Result<Auto::Written> Auto::write(const Context& ctx, const AutoConfig& c) {
  // The recipient is parsed before anything is created, so a damaged configuration fails without
  // leaving a file.
  TW_ASSIGN_OR_RETURN(X25519Recipient to, X25519Recipient::Parse(c.Recipient));
  struct stat st{};
  if (::stat(c.Dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return Unexpected(Error::New("找不到备份文件夹(外接硬盘没插?)"));
    Error e = SysError("stat", c.Dir, errno);
    return Unexpected(Errorf("备份文件夹不可用: %w", e));
  }
  if (!S_ISDIR(st.st_mode)) {
    Error e = Error::New(c.Dir + " is not a folder");
    return Unexpected(Errorf("备份文件夹不可用: %w", e));
  }
  // Seconds in the name keep two runs in the same minute apart; O_EXCL still refuses a name
  // already in use.
  const std::string final = c.Dir + "/" + kAutoPrefix + LocalTimeText(options_.now(), "%Y%m%d-%H%M%S") + kBackupSuffix;
  const std::string partial = final + kPartialSuffix;
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Unexpected(SysError("create", partial, errno));

  int64_t count = 0;
  // count ends as the size of the encrypted file.
  Sink counting = [&](std::string_view b) { return writeAll(fd, partial, b, count); };
  Result<> written = Ok();
  // source_ is called on each run, so every backup sees the current Source.
  if (auto manifest = WriteTo(ctx, counting, to, source_()); !manifest) written = Unexpected(manifest.error());
  if (written && ::fsync(fd) != 0) written = Unexpected(SysError("fsync", partial, errno));
  if (::close(fd) != 0 && written) written = Unexpected(SysError("close", partial, errno));
  // Renamed only after fsync and close, so a file with the final name is complete, and Prune never
  // sees a partial one under that name.
  if (written && ::rename(partial.c_str(), final.c_str()) != 0) {
    written = Unexpected(SysError("rename", partial, errno));
  }
  if (!written) {
    ::unlink(partial.c_str());
    return Unexpected(written.error());
  }
  return Written{final, count};
}

AutoConfig Auto::RunNow(const Context& ctx) {
  // runMu_ is held for the whole run, mu_ only while loading and saving, so Config, Disable and
  // SetKeep do not wait for the backup.
  MutexLock run(runMu_);
  AutoConfig before;
  {
    MutexLock lock(mu_);
    auto loaded = load();
    // A load error or a disabled configuration ends the run before any attempt.
    if (!loaded || !loaded->Enabled) return loaded.value_or(AutoConfig{});
    before = std::move(*loaded);
  }
  // Taken before writing and used for both LastAttempt and LastSuccess, so after a success they
  // are equal and Due waits 24 hours.
  const Time attempt = options_.now();
  Result<Written> written = write(ctx, before);

  MutexLock lock(mu_);
  // Reloaded so that changes made during the run, such as Disable or SetKeep, survive; if that
  // fails, the configuration the run started from is used.
  AutoConfig c = load().value_or(before);
  c.LastAttempt = attempt;
  if (!written) {
    c.LastError = written.error().message();
    log::Printf("backup: automatic backup failed: %v", written.error());
  } else {
    c.LastSuccess = attempt;
    c.LastFile = written->path;
    c.LastBytes = written->bytes;
    c.LastError.clear();
    // Failures to prune or to save are only logged; the backup itself stands.
    if (auto pruned = Prune(c.Dir, c.Keep <= 0 ? kDefaultKeep : c.Keep); !pruned) {
      log::Printf("backup: prune old automatic backups: %v", pruned.error());
    }
  }
  if (auto saved = save(c); !saved) log::Printf("backup: save automatic backup status: %v", saved.error());
  return c;
}

void Auto::RunIfDue(const Context& ctx, Time now) {
  auto c = Config();
  // RunNow reloads and checks Enabled again, so a Disable between the two calls still stops the
  // run.
  if (c && c->Due(now)) (void)RunNow(ctx);
}

Verification Auto::verify(const Context& ctx, const std::string& file, const Identity& id) const {
  Verification v;
  v.At = options_.now();
  v.File = file;
  // Inside a lambda, every failure, including the context check, becomes the Verification's error
  // instead of leaving verify early.
  Result<Contents> checked = [&]() -> Result<Contents> {
    TW_TRY(ctx.Err());
    TW_ASSIGN_OR_RETURN(auto in, FileReader::Open(file));
    // The scratch folder is removed on every return from the lambda, whether verification passed
    // or not.
    ScratchDir scratch;
    // The ".tw-backup-" prefix keeps backups from archiving this folder.
    std::string pattern = dataDir_ + "/.tw-backup-verify-XXXXXX";
    if (!::mkdtemp(pattern.data())) return Unexpected(SysError("mkdtemp", pattern, errno));
    scratch.path = pattern;
    Contents contents;
    TW_TRY(Verify(*in, scratch.path, {&id}, contents));
    return contents;
  }();
  if (checked) {
    v.Ok = true;
    v.Files = checked->Files;
    v.Bytes = checked->Bytes;
  } else {
    v.Error = checked.error().message();
  }
  return v;
}

Result<AutoConfig> Auto::record(const Verification& v) {
  MutexLock lock(mu_);
  TW_ASSIGN_OR_RETURN(AutoConfig c, load());
  c.LastVerification = v;
  TW_TRY(save(c));
  return c;
}

Result<AutoConfig> Auto::VerifyLast(const Context& ctx, std::string_view passphrase) {
  // Holding runMu_ keeps a run from pruning the file while it is being checked.
  MutexLock run(runMu_);
  TW_ASSIGN_OR_RETURN(AutoConfig c, Config());
  if (c.LastFile.empty() || c.KeyFile.empty()) return Unexpected(Error::New("还没有自动备份可以检查"));
  auto id = UnwrapKeyFile(c.KeyFile, std::string(passphrase));
  // A key file that the passphrase's identity does not open is reported as a wrong passphrase.
  if (!id && Is(id.error(), ErrNoIdentityMatch)) return Unexpected(ErrWrongPassphrase);
  if (!id) return Unexpected(id.error());
  return record(verify(ctx, c.LastFile, *id));
}

void Auto::Start(TaskGroup& tasks) {
  tasks.Go([this](std::stop_token stop) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    // Stopping the task cancels ctx, so a backup in progress ends at its next context check.
    std::stop_callback onStop(stop, cancel);
    std::mutex mu;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      RunIfDue(ctx, options_.now());
      std::unique_lock lock(mu);
      // The predicate is always false, so the wait ends only when the tick elapses or a stop is
      // requested.
      wake.wait_for(lock, stop, options_.tick, [] { return false; });
    }
  });
}

}  // namespace tw::backup
