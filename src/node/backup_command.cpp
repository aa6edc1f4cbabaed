/*
 * Runs the `backup` subcommands of the node program: create streams an encrypted archive of what
 * BackupSource gathers into a new file, verify decrypts and checks a backup inside a scratch
 * folder, and restore unpacks one into a staging folder and then installs it in place of the data
 * directory. runBackupCommand picks the subcommand and loads the configuration only for create and
 * restore. Each subcommand takes its passphrase from TW_BACKUP_PASSPHRASE or from a hidden
 * terminal prompt. Verify and restore open the file through openBackup, which pairs the passphrase
 * with key files found beside the backup, and restore holds the data-directory lock until it
 * returns.
 */
#include "node/backup_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "backup/archive.hpp"
#include "backup/restore.hpp"
#include "base/file.hpp"
#include "base/utf8.hpp"
#include "config/config.hpp"
#include "db/db.hpp"
#include "instance/instance.hpp"

namespace tw::node {
namespace {

constexpr const char* kUsage =
    "用法:\n"
    "  node backup create [文件名]    把这台机器上的全部数据备份成一个加密文件\n"
    "  node backup restore <文件>     从备份文件恢复(先把正在运行的节点停掉)\n"
    "  node backup verify <文件>      检查备份文件能不能完整解开,不动这台机器上的数据\n"
    "\n"
    "口令从终端输入;脚本里可以用环境变量 TW_BACKUP_PASSPHRASE。\n"
    "备份文件是标准的 age 格式,没有这个程序也能用 age 命令行工具解开:\n"
    "  age -d 备份文件 | tar -x\n";

// Unset and empty both give "", so an empty TW_BACKUP_PASSPHRASE falls through to the prompt.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

template <class... Args>
void out(const char* format, const Args&... args) {
  std::fputs(Sprintf(format, args...).c_str(), stdout);
  std::fflush(stdout);
}

// Flushes stdout first so earlier output comes before the error on a shared terminal; returns 1 so
// callers can return it as the exit status.
template <class... Args>
int fail(const char* format, const Args&... args) {
  std::fflush(stdout);
  std::fputs(Sprintf(format, args...).c_str(), stderr);
  return 1;
}

int usage() {
  std::fputs(kUsage, stdout);
  return 2;
}

// One line of standard input without its line ending, read byte by byte so that nothing
// past it is consumed.
std::string readLine() {
  std::string line;
  char c;
  for (;;) {
    // End of input or a read error ends the line like a newline, so closed standard input yields
    // an empty answer.
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// The console's settings while echo is off, put back if the prompt is interrupted.
termios savedTerminal{};

// Puts echo back, restores the default action and re-raises, so Ctrl-C at the hidden prompt still
// ends the process by that signal without leaving the console silent.
void restoreTerminalAndDie(int sig) {
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Shows `prompt` and reads a line with echo off; echo goes off before the prompt shows, so
// nothing typed in answer to it is ever displayed.
std::string readHidden(const char* prompt) {
  // Without a terminal there is no echo to turn off, so the line is read as is.
  if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
    out("%s", prompt);
    return readLine();
  }
  termios quiet = savedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Handlers go in before echo goes off, so an interrupt from then on finds savedTerminal to
  // restore.
  auto oldInt = ::signal(SIGINT, restoreTerminalAndDie);
  auto oldTerm = ::signal(SIGTERM, restoreTerminalAndDie);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  out("%s", prompt);
  std::string line = readLine();
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  ::signal(SIGINT, oldInt);
  ::signal(SIGTERM, oldTerm);
  out("\n");
  return line;
}

// The environment variable wins and is not checked for length; otherwise a terminal is needed.
// Only with confirm, which create passes, is the length checked and a second entry asked for.
// Length counts UTF-8 characters: a nine-character Chinese passphrase is 27 bytes but counts as 9.
Result<std::string> readPassphrase(bool confirm) {
  if (std::string p = envValue("TW_BACKUP_PASSPHRASE"); !p.empty()) return p;
  if (!::isatty(STDIN_FILENO)) return Unexpected(Error::New("没有终端可以输入口令;请设置 TW_BACKUP_PASSPHRASE"));
  std::string first = readHidden("备份口令: ");
  if (!confirm) return first;
  if (utf8::Count(first) < backup::kMinPassphraseChars) return Unexpected(backup::ErrPassphraseTooShort);
  if (readHidden("再输一次: ") != first) return Unexpected(Error::New("两次输入不一样"));
  return first;
}

// TW_BACKUP_YES must be exactly "1"; otherwise the trimmed answer must be "y" or "Y", so "yes" or
// an empty line declines.
bool confirm(const char* prompt) {
  if (envValue("TW_BACKUP_YES") == "1") return true;
  out("%s", prompt);
  std::string answer(utf8::TrimSpace(readLine()));
  return answer == "y" || answer == "Y";
}

// write may accept fewer bytes than offered, so the loop drops what was written and retries the
// rest; any error but EINTR stops it.
Result<> writeAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected(SysError("write", path, errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// The passphrase is read before the database is opened and the file created, so a refused
// passphrase leaves nothing on disk.
int backupCreate(const config::Config& cfg, std::string name) {
  if (name.empty()) name = backup::DefaultFileName(Now());
  auto passphrase = readPassphrase(true);
  if (!passphrase) return fail("%v\n", passphrase.error());
  auto database = db::Connect(cfg.DatabaseURL);
  if (!database) return fail("database: %v\n", database.error());

  const std::string partial = name + ".partial";
  // The archive is written under name + ".partial" and renamed only after a complete, synced
  // write. O_EXCL refuses an existing .partial and leaves its content alone; 0600 makes the file
  // owner-only, a mode the rename keeps.
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("create %s: %v\n", partial, SysError("open", partial, errno));
  auto written = backup::Write(
      Context::Background(), [&](std::string_view b) { return writeAll(fd, partial, b); }, *passphrase,
      BackupSource(cfg, **database));
  // On disk before it is given its name, so that a backup said to be done is there.
  Result<> closed = Ok();
  // fsync and close run even after a failed write so the descriptor is released; the first of
  // their errors is kept.
  if (::fsync(fd) != 0) closed = Unexpected(SysError("fsync", partial, errno));
  if (::close(fd) != 0 && closed) closed = Unexpected(SysError("close", partial, errno));
  // On any failure the partial file is removed, so no file remains; a write error is reported
  // ahead of a sync or close error.
  if (!written || !closed) {
    ::unlink(partial.c_str());
    return fail("备份失败: %v\n", written ? closed.error() : written.error());
  }
  if (::rename(partial.c_str(), name.c_str()) != 0) return fail("rename: %v\n", SysError("rename", partial, errno));

  char size[32];
  std::snprintf(size, sizeof size, "%.1f", static_cast<double>(written->Bytes) / 1e6);
  out("已备份到 %s(%d 个文件,%s MB)\n", name, written->Files, size);
  // BackupSource passes no uploads folder for the s3 backend; the Attachments flag comes from
  // backup::Write.
  if (!written->Attachments) out("注意:附件存在 S3 上,不在这个备份里。\n");
  out("口令丢了这个文件就打不开 —— 没有任何找回的办法。\n");
  return 0;
}

// Opens the backup `file` (read from `in`) with the passphrase and the key files beside it.
Result<backup::Manifest> openBackup(
    ByteReader& in, const std::string& file, const std::string& passphrase,
    const std::function<Result<backup::Manifest>(ByteReader&, const backup::Identities&)>& read) {
  // ids only points into identities, so read runs here while they are alive.
  auto identities = backup::IdentitiesFor(passphrase, {ParentDir(file)});
  backup::Identities ids;
  for (const auto& id : identities) ids.push_back(id.get());
  return read(in, ids);
}

// Whether `err` comes from an automatic backup whose key file is not beside it.
bool missingKeyFile(const Error& err, const std::string& file) {
  // Only a wrong-passphrase error in a folder without key files qualifies; the file is reopened
  // because the first reader was consumed.
  if (!Is(err, backup::ErrWrongPassphrase) || backup::HasKeyFiles(ParentDir(file))) return false;
  auto again = backup::FileReader::Open(file);
  return again && backup::SealedToKey(**again);
}

int keyFileMissing(const std::string& file) {
  return fail(
      "这是一份自动备份,要和它的钥匙文件(tarnwick-backup-key-….age)放在同一个文件夹里才能打开,%s "
      "里没有。\n把钥匙文件拷过来再试;这台机器上的数据没有动。\n",
      ParentDir(file));
}

// A scratch folder, removed with its content however the command ends.
struct Scratch {
  std::string path;
  // The error code keeps the destructor from throwing; an empty path means mkdtemp failed and
  // nothing is removed.
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// Reads the whole backup and checks it without installing anything.
int backupVerify(const std::string& file) {
  auto in = backup::FileReader::Open(file);
  if (!in) return fail("%v\n", in.error());
  auto passphrase = readPassphrase(false);
  if (!passphrase) return fail("%v\n", passphrase.error());
  std::error_code ec;
  // temp_directory_path follows TMPDIR; mkdtemp fills in the X's of pattern in place.
  std::string pattern = std::filesystem::temp_directory_path(ec).string() + "/.tw-verify-XXXXXX";
  Scratch scratch;
  if (!::mkdtemp(pattern.data())) return fail("%v\n", SysError("mkdtemp", pattern, errno));
  // Set only after mkdtemp succeeded; Scratch removes the folder on every return below, success
  // included.
  scratch.path = pattern;

  out("解密并检查中…\n");
  backup::Contents contents;
  auto manifest = openBackup(**in, file, *passphrase, [&](ByteReader& r, const backup::Identities& ids) {
    return backup::Verify(r, scratch.path, ids, contents);
  });
  // Checked first because a missing key file shows up as a wrong-passphrase error, which would
  // otherwise read as a damaged backup.
  if (!manifest && missingKeyFile(manifest.error(), file)) return keyFileMissing(file);
  if (!manifest) return fail("这个备份有问题: %v\n", manifest.error());
  char size[32];
  std::snprintf(size, sizeof size, "%.1f", static_cast<double>(contents.Bytes) / 1e6);
  out("备份完好:备份时间 %s,%d 个文件,%s MB,每个文件都完整读出,数据库检查通过。\n",
      backup::LocalTimeText(manifest->CreatedAt, "%Y-%m-%d %H:%M"), contents.Files, size);
  if (!manifest->Attachments) out("注意:这个备份不含附件(当时存在 S3 上)。\n");
  return 0;
}

// The data-directory lock for the length of a restore.
struct HeldLock {
  // Set only once Acquire succeeds, so the destructor releases only a lock this process holds.
  instance::Lock* lock = nullptr;
  ~HeldLock() {
    if (lock) (void)instance::Release(lock);  // the process ends next; nothing to report
  }
};

// Lock, open, passphrase, extract into staging, ask, install: nothing in the data directory moves
// before the user agrees. Locking first means a running node is reported even for a missing file.
int backupRestore(const config::Config& cfg, const std::string& file) {
  HeldLock held;
  auto lock = instance::Acquire(cfg.DataDir);
  if (!lock && Is(lock.error(), instance::ErrAlreadyRunning)) {
    return fail("节点正在运行(%s)。先把它停掉 —— 桌面版从托盘退出,开机自启的用 node service uninstall —— 再恢复。\n",
                instance::RunningAt(cfg.DataDir));
  }
  if (!lock) return fail("%v\n", lock.error());
  held.lock = *lock;

  auto in = backup::FileReader::Open(file);
  if (!in) return fail("%v\n", in.error());
  auto passphrase = readPassphrase(false);
  if (!passphrase) return fail("%v\n", passphrase.error());
  Scratch staging;
  // Staging goes in the data directory's parent, not the temporary folder; Scratch removes it on
  // every return, after a successful install too.
  std::string pattern = ParentDir(cfg.DataDir) + "/.tw-restore-XXXXXX";
  if (!::mkdtemp(pattern.data())) return fail("%v\n", SysError("mkdtemp", pattern, errno));
  staging.path = pattern;

  out("解密并检查中…\n");
  auto manifest = openBackup(**in, file, *passphrase, [&](ByteReader& r, const backup::Identities& ids) {
    // The whole archive is unpacked here, so a wrong passphrase or damaged file fails with the
    // data directory unchanged.
    return backup::ExtractWith(r, staging.path, ids);
  });
  if (!manifest && missingKeyFile(manifest.error(), file)) return keyFileMissing(file);
  if (!manifest) return fail("恢复失败,这台机器上的数据没有动: %v\n", manifest.error());

  out("备份时间 %s。恢复会用它替换 %s 里的数据。\n", backup::LocalTimeText(manifest->CreatedAt, "%Y-%m-%d %H:%M"),
      cfg.DataDir);
  out("现有数据不会删除,会整个挪进这个目录下的 before-restore-<时间> 文件夹。\n");
  if (!confirm("继续吗?[y/N] ")) {
    out("没有恢复。\n");
    return 1;
  }
  std::string setAside;
  // Install reports in setAside the folder the old data was moved to.
  if (auto installed = backup::Install(cfg.DataDir, staging.path, setAside); !installed) {
    // Before the set-aside folder exists nothing has moved.
    return fail("恢复中途失败: %v\n原来的数据在 %s,可以挪回去。\n", installed.error(),
                setAside.empty() ? cfg.DataDir : setAside);
  }
  out("恢复好了。原来的数据在 %s。\n", setAside);
  if (!manifest->Attachments) out("注意:这个备份不含附件(当时存在 S3 上)。\n");
  if (!envValue("ENCRYPTION_KEY").empty()) {
    out("注意:环境变量 ENCRYPTION_KEY 设置了,节点会用它而不是备份里的密钥;不一致的话加密字段会打不开。\n");
  }
  out("这台机器现在就是备份里的那台机器(同一个设备身份)。原来那台如果还在,不要让两台同时运行。\n");
  return 0;
}

}  // namespace

// The database is held by pointer, so it must outlive the returned Source.
backup::Source BackupSource(const config::Config& cfg, db::Database& database) {
  return {.DataDir = cfg.DataDir,
          .DB = &database,
          .UploadsDir = cfg.StorageBackend == "s3" ? "" : cfg.FileStoragePath,
          .EncryptionKey = cfg.EncryptionKey,
          .DeviceKeyPath = cfg.DeviceKeyPath};
}

std::optional<int> runBackupCommand(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "backup") return std::nullopt;
  if (args.size() == 1) return usage();
  // Checking a file needs no configuration and touches nothing of this machine's.
  if (args[1] == "verify") return args.size() == 3 ? backupVerify(args[2]) : usage();
  // A wrong command line is answered before the configuration creates the data directory.
  bool create = args[1] == "create" && args.size() <= 3;
  // create takes zero or one file name and restore exactly one, so "restore a b" or a bare
  // "restore" gets the usage text and 2.
  bool restore = args[1] == "restore" && args.size() == 3;
  if (!create && !restore) return usage();
  auto cfg = config::Load();
  if (!cfg) return fail("config: %v\n", cfg.error());
  if (create) return backupCreate(*cfg, args.size() == 3 ? args[2] : "");
  return backupRestore(*cfg, args[2]);
}

}  // namespace tw::node
