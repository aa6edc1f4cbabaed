// Automatic backups: about once a day the node writes a backup archive into a folder
// outside its data directory and keeps the newest few. Runs are unattended, so each is
// sealed to an X25519 key made when the administrator switches them on; its private half
// lives only in a key file beside the backups, sealed with the administrator's
// passphrase. The data directory holds the public key and the settings and history, in
// "auto_backup.json".
//
// Thread-safety: Auto is safe to share. Runs are serialised; the settings can be read and
// changed while a run writes its archive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/age_scrypt.hpp"
#include "backup/age_x25519.hpp"
#include "backup/archive.hpp"
#include "base/context.hpp"
#include "base/mutex.hpp"
#include "base/task_group.hpp"
#include "base/time.hpp"

namespace tw::backup {

inline constexpr int kDefaultKeep = 14;
inline constexpr int kMaxKeep = 365;
inline constexpr const char* kAutoConfigFile = "auto_backup.json";
inline constexpr const char* kAutoPrefix = "tarnwick-auto-";
inline constexpr const char* kBackupSuffix = ".twbackup";

// A folder that cannot hold automatic backups; the error's text is the reason, written
// for the administrator.
inline const Sentinel ErrBadFolder{"unusable backup folder"};
inline const Sentinel ErrBadKeep{"保留份数要在 1 到 365 之间"};

// The outcome of reading back a whole automatic backup, as `node backup verify` does.
struct Verification {
  Time At{};
  std::string File{};
  bool Ok = false;
  int64_t Files = 0;
  int64_t Bytes = 0;
  std::string Error{};  // why it failed
};

// The content of "auto_backup.json". Times that never happened are Time{}.
struct AutoConfig {
  bool Enabled = false;
  std::string Dir{};
  int Keep = 0;
  std::string Recipient{};
  std::string KeyFile{};
  Time LastAttempt{};
  Time LastSuccess{};
  std::string LastFile{};
  int64_t LastBytes = 0;
  std::string LastError{};
  std::optional<Verification> LastVerification{};

  // Whether a run is due at `now`: an hour after a failed attempt, a day after a
  // success, at once when neither happened.
  bool Due(Time now) const;
  Time NextRun(Time now) const;
};

// The settings file's text (two-space indentation) and back. Times that never happened
// are written as the zero time, "0001-01-01T00:00:00Z".
std::string AutoConfigJSON(const AutoConfig& c);
Result<AutoConfig> ParseAutoConfig(std::string_view json);

// Where SuggestFolders looks; the defaults are this machine's.
struct FolderPlaces {
  std::string mounts = "/proc/self/mounts";
  std::string user{};  // the login name; empty: the current user's
  std::string home{};  // empty: $HOME, else the user's home from the password database
};

// Folders fit for backups that exist: mounted removable disks ("/media/<user>/…",
// "/run/media/<user>/…") and mount points under "/mnt", in the order the mount table
// lists them, then synchronised cloud folders and "Documents" in the home folder.
std::vector<std::string> SuggestFolders(const FolderPlaces& places = {});
// The mount points in a mount table's text (as /proc/self/mounts has it) under
// "/media/<user>/", "/run/media/<user>/" and "/mnt/", in the table's order.
std::vector<std::string> RemovableMounts(std::string_view table, std::string_view user);

struct AutoOptions {
  std::function<Time()> now = [] { return tw::Now(); };
  // How often the scheduler asks whether a run is due.
  std::chrono::steady_clock::duration tick = std::chrono::hours(1);
  // The key file's scrypt work factor; lower values suit tests only.
  int keyWorkFactor = kScryptWorkFactor;
};

class Auto {
 public:
  // `source` builds a fresh Source for each run.
  Auto(std::string dataDir, std::function<Source()> source, AutoOptions options = {});

  // The settings; a missing file reads as switched off.
  Result<AutoConfig> Config() EXCLUDES(mu_);

  // Checks `folder`, makes a new key pair and its key file sealed with `passphrase`,
  // stores the settings, runs the first backup and checks that it reads back. `keep` of 0
  // or less becomes 14, above 365 becomes 365. Fails with ErrPassphraseTooShort or
  // ErrBadFolder before anything is written.
  Result<AutoConfig> Enable(const Context& ctx, std::string_view folder, int keep, std::string_view passphrase)
      EXCLUDES(mu_, runMu_);
  // Switches off, keeping the folder, key and history for display.
  Result<AutoConfig> Disable() EXCLUDES(mu_);
  // ErrBadKeep outside 1 to 365.
  Result<AutoConfig> SetKeep(int keep) EXCLUDES(mu_);

  // Writes a backup now when switched on; a failure is recorded in LastError, never
  // returned. Waits for a run already in progress.
  AutoConfig RunNow(const Context& ctx) EXCLUDES(mu_, runMu_);
  void RunIfDue(const Context& ctx, Time now) EXCLUDES(mu_, runMu_);

  // Reads back the last automatic backup with the key that `passphrase` unseals from the
  // key file, and records the outcome. A passphrase that does not open the key file
  // fails with ErrWrongPassphrase and records nothing.
  Result<AutoConfig> VerifyLast(const Context& ctx, std::string_view passphrase) EXCLUDES(mu_, runMu_);

  // Starts the scheduler on `tasks`: RunIfDue at once, then every tick until stopped.
  void Start(TaskGroup& tasks);

  Time Now() const { return options_.now(); }

 private:
  Result<AutoConfig> load() REQUIRES(mu_);
  Result<> save(const AutoConfig& c) REQUIRES(mu_);
  Result<std::string> checkFolder(std::string_view folder) const;
  Result<std::string> writeKeyFile(const std::string& folder, const X25519Identity& id,
                                   std::string_view passphrase) const;
  struct Written {
    std::string path;
    int64_t bytes = 0;
  };
  Result<Written> write(const Context& ctx, const AutoConfig& c);
  Verification verify(const Context& ctx, const std::string& file, const Identity& id) const;
  Result<AutoConfig> record(const Verification& v) EXCLUDES(mu_);

  // Set at construction.
  const std::string dataDir_;
  const std::function<Source()> source_;
  const AutoOptions options_;

  // Guards every read-modify-write of the settings file.
  Mutex mu_;
  // Held for a whole run (and a verification), so that runs never overlap.
  Mutex runMu_;
};

// Deletes the automatic backups in `folder` beyond the `keep` newest (by name, which
// carries the time). Partial files and backups made by hand are never touched.
Result<> Prune(const std::string& folder, int keep);

}  // namespace tw::backup
