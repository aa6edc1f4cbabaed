// The local backend on real folders: layout, all-or-nothing saves, moving the store, and
// the path arithmetic behind the destination check.
#include "storage/local.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "base/file.hpp"
#include "storage/paths.hpp"
#include "storage/test_sources.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tmpfs.hpp"

namespace tw::storage {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// One background context, shared by the tests that need no cancellation.
const Context kCtx = Context::Background();

// Reads a key back through the backend, passing 5000 through to ReadAll; a failure is recorded and
// yields an empty string.
std::string readAll(Backend& b, const std::string& key) {
  auto data = ReadAll(b, key, 5000);
  EXPECT_TRUE(data) << data.error().message();
  return data ? *data : "";
}

// Makes a backend on dir through NewLocalBackend, which creates the folder and any missing
// parents.
std::unique_ptr<LocalBackend> newBackend(const fs::path& dir) {
  auto b = NewLocalBackend(dir.string());
  EXPECT_TRUE(b) << b.error().message();
  return std::move(*b);
}

// Every path below dir, relative and sorted, folders included, so a listing shows the layout and
// any hidden file left behind.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LocalBackend, LayoutSizeAndDeletion) {
  TempDir tmp;
  auto b = newBackend(tmp / "store" / "nested");
  const std::string uuid = "9f1c2d3e-4b5a-4c6d-8e7f-0123456789ab";
  struct Case {
    std::string key, relPath;
    size_t size;
  };
  // "a" is too short for a shard and sits at the top; "ab" and "abc" share the shard "ab"; the
  // UUID goes under "9f". The sizes include 0 and 300000, which is more than one 256 KiB chunk.
  const Case cases[] = {{"a", "a", 10}, {"ab", "ab/ab", 0}, {"abc", "ab/abc", 3000}, {uuid, "9f/" + uuid, 300000}};
  int64_t total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ChoppySource src(Pattern(c.size));
    auto n = b->Save(kCtx, c.key, src);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, static_cast<int64_t>(c.size));
    EXPECT_EQ(ReadFile(tmp / "store" / "nested" / c.relPath), Pattern(c.size));
    EXPECT_EQ(readAll(*b, c.key), Pattern(c.size));
    total += static_cast<int64_t>(c.size);
  }
  // The size must equal the sum of the four files: 10 + 0 + 3000 + 300000 = 303010.
  EXPECT_EQ(*b->Size(), total);

  // Replacing a key keeps one file.
  StringSource again("new");
  ASSERT_TRUE(b->Save(kCtx, "abc", again));
  EXPECT_EQ(readAll(*b, "abc"), "new");
  // Replacing "abc" swaps 3000 bytes for 3, so the total drops to 300013 and no second file
  // remains.
  EXPECT_EQ(*b->Size(), total - 3000 + 3);

  ASSERT_TRUE(b->Delete(kCtx, "abc"));
  ASSERT_TRUE(b->Delete(kCtx, "ab"));
  // Deleting a key that was never stored succeeds.
  EXPECT_TRUE(b->Delete(kCtx, "never-stored"));
  EXPECT_TRUE(fs::is_directory(tmp / "store" / "nested" / "ab"));  // the subfolder stays
  auto missing = b->Open(kCtx, "abc");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  // What remains: the "ab" shard emptied by the deletions, the top-level file "a", and the UUID in
  // "9f".
  EXPECT_EQ(entries(tmp / "store" / "nested"), (std::vector<std::string>{"9f", "9f/" + uuid, "a", "ab"}));

  // Made directly, without NewLocalBackend, on a folder that does not exist; its size reads as 0.
  LocalBackend gone((tmp / "nothing-here").string());
  EXPECT_EQ(*gone.Size(), 0);
}

TEST(LocalBackend, RefusesKeysThatAreNotPlainNames) {
  TempDir tmp;
  auto b = newBackend(tmp / "store");
  // Each key breaks one rule: empty, a leading dot (".", "..", "..x", ".hidden", "../escape"), a
  // path separator ("a/b", "/abs"), a control character, or 201 bytes, one over the limit.
  for (const std::string& key : std::vector<std::string>{"", ".", "..", "../escape", "..x", "a/b", "/abs", ".hidden",
                                                         "line\nbreak", std::string(201, 'k')}) {
    SCOPED_TRACE(Quote(key));
    StringSource src("x");
    auto saved = b->Save(kCtx, key, src);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(Is(saved.error(), ErrInvalidKey));
    EXPECT_TRUE(Is(b->Open(kCtx, key).error(), ErrInvalidKey));
    EXPECT_TRUE(Is(b->Delete(kCtx, key).error(), ErrInvalidKey));
  }
  // Nothing was written anywhere: the store stays empty and no path escaped above it.
  EXPECT_TRUE(entries(tmp / "store").empty());
  EXPECT_FALSE(fs::exists(tmp / "escape"));
}

TEST(LocalBackend, FailedSaveLeavesNothingAndKeepsTheEarlierFile) {
  TempDir tmp;
  auto b = newBackend(tmp / "store");
  StringSource first("the earlier content");
  ASSERT_TRUE(b->Save(kCtx, "key1", first));

  // The save fails with the source's own error, and the earlier file under key1 must survive it.
  ChoppySource broken(Pattern(1 << 20), 300000);
  auto failed = b->Save(kCtx, "key1", broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "source broke");

  auto [ctx, cancel] = Context::WithCancel(kCtx);
  cancel();
  ChoppySource fine(Pattern(1000));
  // The context is cancelled before the save starts, so pump's first check fails before any read.
  auto cancelled = b->Save(ctx, "key2", fine);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), ErrCanceled));

  EXPECT_EQ(readAll(*b, "key1"), "the earlier content");
  // Neither failure left a hidden file: only the "ke" shard and key1 remain.
  EXPECT_EQ(entries(tmp / "store"), (std::vector<std::string>{"ke", "ke/key1"}));
}

// Fills a store with a spread of keys and returns key -> content.
std::map<std::string, std::string> fill(LocalBackend& b) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 40; ++i) files[Sprintf("%x-file-%d", i * 7, i)] = Pattern(static_cast<size_t>(i) * 997, 'a' + i);
  files["z"] = "one character";
  files["big"] = Pattern(3 << 20, 9);
  for (const auto& [key, data] : files) {
    ChoppySource src(data);
    EXPECT_TRUE(b.Save(kCtx, key, src));
  }
  return files;
}

void expectFiles(LocalBackend& b, const std::map<std::string, std::string>& files) {
  for (const auto& [key, data] : files) {
    SCOPED_TRACE(key);
    EXPECT_EQ(readAll(b, key), data);
  }
}

TEST(LocalBackend, MigrateMovesEveryFileAndSwitches) {
  TempDir tmp;
  auto b = newBackend(tmp / "old");
  auto files = fill(*b);
  std::vector<std::string> layout = entries(tmp / "old");
  int64_t size = *b->Size();
  // A reader opened before the move keeps reading after the old folder is gone.
  auto early = b->Open(kCtx, "big");
  ASSERT_TRUE(early);

  std::string dest = (tmp / "new" / "deeper" / "store").string();
  // The destination and its parents do not exist yet; Migrate creates them.
  ASSERT_TRUE(b->Migrate(kCtx, dest));
  EXPECT_EQ(b->BaseDir(), dest);
  EXPECT_FALSE(fs::exists(tmp / "old"));
  // The same relative layout shows that the copy kept every shard and name.
  EXPECT_EQ(entries(dest), layout);
  EXPECT_EQ(*b->Size(), size);
  expectFiles(*b, files);
  std::string rest;
  // Each Read returns at most one 256 KiB chunk, so this loops until the empty end-of-file chunk.
  for (auto chunk = (*early)->Read(1 << 20); chunk && !chunk->empty(); chunk = (*early)->Read(1 << 20)) rest += *chunk;
  EXPECT_EQ(rest, files["big"]);

  // Into an existing empty folder, which is kept; saving goes on in the new place.
  fs::create_directories(tmp / "empty");
  // An existing empty folder is a valid destination, and the previous destination is removed after
  // the switch.
  ASSERT_TRUE(b->Migrate(kCtx, (tmp / "empty").string()));
  EXPECT_FALSE(fs::exists(dest));
  StringSource later("after the move");
  ASSERT_TRUE(b->Save(kCtx, "later", later));
  // The new save lands in the new folder under the usual "la" shard.
  EXPECT_EQ(ReadFile(tmp / "empty" / "la" / "later"), "after the move");
  expectFiles(*b, files);
}

TEST(LocalBackend, MigrateLosesNoSaveThatRunsAlongside) {
  TempDir tmp;
  auto b = newBackend(tmp / "old");
  auto files = fill(*b);
  std::atomic<bool> moved = false;
  std::vector<std::thread> writers;
  std::vector<std::map<std::string, std::string>> written(3);
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      // Each writer makes up to 200 saves and stops once the move is done and it has passed 21
      // saves, so its saves overlap the move.
      for (int i = 0; i < 200 && !(moved && i > 20); ++i) {
        std::string key = Sprintf("w%d-%d", t, i), data = Pattern(5000 + i, static_cast<char>(t));
        ChoppySource src(data);
        // Only saves that reported success are recorded, and each of them must be readable after
        // the move.
        if (b->Save(kCtx, key, src)) written[t][key] = data;
      }
    });
  }
  ASSERT_TRUE(b->Migrate(kCtx, (tmp / "new").string()));
  moved = true;
  for (auto& w : writers) w.join();
  for (const auto& w : written) {
    // Every writer must have saved something, or the check below would prove nothing.
    EXPECT_FALSE(w.empty());
    expectFiles(*b, w);
  }
  expectFiles(*b, files);
  EXPECT_FALSE(fs::exists(tmp / "old"));
}

TEST(LocalBackend, MigrateRefusesUnusableDestinations) {
  TempDir tmp;
  std::string current = (tmp / "store").string();
  auto b = newBackend(current);
  auto files = fill(*b);
  fs::create_directories(tmp / "full");
  WriteFile(tmp / "full" / "something", "x");
  // A link to the current folder, judged by its resolved target.
  fs::create_symlink(current, tmp / "link");
  // A subfolder inside the store, so a destination below it can be tested as inside.
  fs::create_directories(tmp / "store" / "ab");

  struct Case {
    std::string dest, text;
  };
  const Case cases[] = {
      {"relative/path", "storage: unusable destination: relative/path is not an absolute path"},
      {(tmp / "link").string(),
       "storage: unusable destination: " + (tmp / "link").string() + " is already the current storage location"},
      {current + "/ab/new",
       "storage: unusable destination: " + current + "/ab/new is inside the current storage location"},
      {(tmp / "link" / "x").string(),
       "storage: unusable destination: " + (tmp / "link" / "x").string() + " is inside the current storage location"},
      {tmp.str(), "storage: unusable destination: " + tmp.str() + " contains the current storage location"},
      {(tmp / "full").string(),
       "storage: unusable destination: " + (tmp / "full").string() + " is not empty — pick a new or empty folder"},
      // The system would stop reading at the NUL and move the store to tmp/moved.
      {(tmp / "moved").string() + std::string("\0/x", 3),
       "storage: unusable destination: " + (tmp / "moved").string() + std::string("\0/x", 3) + " contains a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    // Each refusal wraps ErrUnusableDestination and has an exact message; the order of checks
    // decides which message applies, e.g. tmp is reported as containing the store before its
    // non-emptiness is looked at.
    auto r = b->Migrate(kCtx, c.dest);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrUnusableDestination));
    EXPECT_EQ(r.error().message(), c.text);
  }
  // No refused move switched folders or created anything.
  EXPECT_EQ(b->BaseDir(), current);
  EXPECT_FALSE(fs::exists(tmp / "store" / "ab" / "new"));
  EXPECT_FALSE(fs::exists(tmp / "relative"));
  EXPECT_FALSE(fs::exists(tmp / "moved"));
  EXPECT_EQ(entries(tmp / "full"), std::vector<std::string>{"something"});
  expectFiles(*b, files);
  // The same text is no move at all.
  EXPECT_TRUE(b->Migrate(kCtx, current));
}

TEST(LocalBackend, FailedMigrateRemovesTheCopyAndKeepsTheOldFolder) {
  TempDir tmp;
  std::string current = (tmp / "store").string();
  auto b = newBackend(current);
  auto files = fill(*b);
  std::vector<std::string> layout = entries(current);

  // Cancelled: a new destination is removed.
  auto [ctx, cancel] = Context::WithCancel(kCtx);
  cancel();
  // The context is already cancelled, so the first file's check fails after the destination was
  // created, and the error carries the copy prefix.
  auto r = b->Migrate(ctx, (tmp / "new").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_EQ(r.error().message(), "storage: copy to new location: context canceled");
  // The folder the move created is removed again.
  EXPECT_FALSE(fs::exists(tmp / "new"));

  // Out of room part-way: the existing mount point is emptied but kept; a new folder
  // inside it is removed.
  fs::create_directories(tmp / "small");
  // A 1 MiB tmpfs, smaller than the 3 MiB file fill makes, so the copy runs out of room part-way.
  testing::ScopedTmpfs small((tmp / "small").string(), "1m");
  // Mounting may need privileges; without the mount the rest of the test is skipped.
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs for the out-of-room case: " << small.error();
  // The mount point existed, so it is emptied and kept; "sub" is made by the move and removed
  // whole, which leaves the mount point empty either way.
  for (std::string dest : {(tmp / "small").string(), (tmp / "small" / "sub").string()}) {
    SCOPED_TRACE(dest);
    auto full = b->Migrate(kCtx, dest);
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().message().starts_with("storage: copy to new location: "));
    EXPECT_NE(full.error().message().find("No space left on device"), std::string::npos) << full.error().message();
    EXPECT_TRUE(fs::is_directory(tmp / "small"));
    EXPECT_TRUE(fs::is_empty(tmp / "small"));
  }
  // Both failures leave the old folder in use and unchanged.
  EXPECT_EQ(b->BaseDir(), current);
  EXPECT_EQ(entries(current), layout);
  expectFiles(*b, files);
}

TEST(LocalBackend, SweepRemovesOnlyLeftoversOfTheStoresOwnLayout) {
  TempDir tmp;
  auto b = newBackend(tmp / "store");
  const fs::path store = tmp / "store";
  const std::string named = "3a4b5c6d-0000-4000-8000-00000000000a";
  const std::string orphan = "3a000000-1111-4111-8111-111111111111";
  // A key in SHA-256 form ending in "0f"; its shard is "ee".
  const std::string hashOrphan = std::string(62, 'e') + "0f";
  // 64 zeros, also a generated key, filed in shard "00".
  const std::string hashNamed = std::string(64, '0');
  for (const std::string& key : {named, orphan, hashOrphan, hashNamed}) {
    StringSource src("stored " + key);
    ASSERT_TRUE(b->Save(kCtx, key, src));
  }
  auto put = [](const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    WriteFile(p, data);
  };
  const auto now = std::chrono::system_clock::now();
  const auto cutoff = now - std::chrono::hours(1);
  // Sets a file's modification time two hours back, earlier than the one-hour cutoff.
  auto age = [&](const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
  };
  // Hidden files of saves that never finished: a stale one goes, a fresh one may still be written.
  put(store / "3a" / ("." + orphan + ".00112233aabb.tmp"), std::string(1000, 't'));
  // The orphan's hidden file is aged past the cutoff; the named key's hidden file keeps its fresh
  // time.
  age(store / "3a" / ("." + orphan + ".00112233aabb.tmp"));
  put(store / "3a" / ("." + named + ".ffeeddccbbaa.tmp"), "still being written");
  // Not of this layout: kept whatever their age.
  const std::vector<fs::path> foreign = {
      store / orphan,                                         // a generated name outside a subfolder
      store / "3a" / "notes.txt",                             // not a generated key
      store / "3a" / "3A000000-1111-4111-8111-111111111111",  // upper case
      store / "9f" / orphan,                                  // in the wrong subfolder
      store / "zz" / orphan,                                  // not a two-digit subfolder
      store / "3a" / ".abc.00112233aabb.tmp",                 // a save of a key that is not generated
      store / "3a" / ("." + orphan + ".0011.tmp"),            // not the hidden name a save uses
      store / "3a" / ("." + orphan + ".00112233aabb.tmp.keep"),
  };
  // Aged as well, so only the layout rules keep these files.
  for (const fs::path& p : foreign) {
    put(p, "not ours");
    age(p);
  }
  // Links lead out of the store: neither a linked subfolder nor a linked file is followed.
  const fs::path outside = tmp / "outside";
  // A file outside the store whose name carries the "7e" prefix.
  put(outside / ("7e" + orphan.substr(2)), "outside");
  // A link named like a shard, pointing at a folder outside; openat with O_NOFOLLOW refuses it.
  fs::create_directory_symlink(outside, store / "7e");
  // A link in shard "3a" whose name is a valid UUID: orphan's digits and dashes with the last two
  // digits changed to "ff", and no row names it.
  fs::create_symlink(outside / ("7e" + orphan.substr(2)), store / "3a" / ("3a" + orphan.substr(2, 32) + "ff"));

  std::set<std::string> names = {named, hashNamed};
  auto referenced = [&names](const std::string& key) { return names.contains(key); };
  // Not allowed to remove unreferenced files: they are only counted.
  auto counted = b->Sweep(kCtx, {.unfinishedBefore = cutoff, .referenced = referenced, .removeUnreferenced = false});
  ASSERT_TRUE(counted) << counted.error().message();
  // removed 1 is the stale hidden file (1000 bytes); unreferencedKept 2 counts orphan and
  // hashOrphan, while the linked UUID is skipped as not regular before it could be counted.
  EXPECT_EQ(counted->removed, 1);
  EXPECT_EQ(counted->removedBytes, 1000);
  EXPECT_EQ(counted->unreferencedKept, 2);
  EXPECT_TRUE(fs::exists(store / "3a" / orphan));

  auto swept = b->Sweep(kCtx, {.unfinishedBefore = cutoff, .referenced = referenced, .removeUnreferenced = true});
  ASSERT_TRUE(swept) << swept.error().message();
  // Now both unreferenced files go, and removedBytes is their contents "stored <key>": 7 + 36 plus
  // 7 + 64, that is 114 bytes.
  EXPECT_EQ(swept->removed, 2);
  EXPECT_EQ(swept->removedBytes, static_cast<int64_t>(("stored " + orphan).size() + ("stored " + hashOrphan).size()));
  EXPECT_FALSE(fs::exists(store / "3a" / orphan));
  EXPECT_FALSE(fs::exists(store / "ee" / hashOrphan));
  EXPECT_EQ(readAll(*b, named), "stored " + named);
  EXPECT_EQ(readAll(*b, hashNamed), "stored " + hashNamed);
  // The fresh hidden file survives both sweeps.
  EXPECT_TRUE(fs::exists(store / "3a" / ("." + named + ".ffeeddccbbaa.tmp")));
  for (const fs::path& p : foreign) EXPECT_EQ(ReadFile(p), "not ours") << p;
  EXPECT_EQ(ReadFile(outside / ("7e" + orphan.substr(2))), "outside");
  EXPECT_TRUE(fs::is_symlink(store / "3a" / ("3a" + orphan.substr(2, 32) + "ff")));

  // Without the row lookup nothing stored goes, and a missing folder is an error to report.
  auto keepAll =
      b->Sweep(kCtx, {.unfinishedBefore = now + std::chrono::hours(1), .referenced = {}, .removeUnreferenced = false});
  ASSERT_TRUE(keepAll);
  EXPECT_EQ(keepAll->removed, 1);  // the hidden file that was fresh before
  EXPECT_EQ(readAll(*b, named), "stored " + named);
  fs::remove_all(store);
  // With the folder gone, opening it fails and Sweep reports that error.
  EXPECT_FALSE(b->Sweep(kCtx, {}));
}

TEST(Paths, CleanWithinAndResolve) {
  const std::pair<std::string, std::string> clean[] = {
      {"", "."},         {"/", "/"},      {"/a//b/./c/", "/a/b/c"},   {"/a/../../b", "/b"},
      {"a/../..", ".."}, {"./x/..", "."}, {"/srv/uploads/..", "/srv"}};
  // Cleaning is purely textual: empty becomes ".", and ".." above the root is dropped for an
  // absolute path but kept for a relative one.
  for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;

  EXPECT_TRUE(Within("/a/b/c", "/a/b"));
  EXPECT_TRUE(Within("/a/b", "/"));
  // Within is strict and compares whole components: a path is not within itself, and "/a/bc" is
  // not within "/a/b".
  EXPECT_FALSE(Within("/a/b", "/a/b"));
  EXPECT_FALSE(Within("/a/bc", "/a/b"));
  EXPECT_FALSE(Within("/a", "/a/b"));
  // A pair of relative paths is expected to give false.
  EXPECT_FALSE(Within("a/b", "a"));

  TempDir tmp;
  fs::create_directories(tmp / "real" / "sub");
  fs::create_symlink(tmp / "real", tmp / "link");
  std::string real = fs::canonical(tmp / "real").string();
  EXPECT_EQ(ResolvePath((tmp / "link" / "sub").string()), real + "/sub");
  // The link is resolved to its real folder, and a tail that does not exist yet is kept as text.
  EXPECT_EQ(ResolvePath((tmp / "link" / "not" / "yet").string()), real + "/not/yet");
  EXPECT_EQ(ResolvePath(tmp.str() + "/link/../link/./sub/"), real + "/sub");
}

TEST(Paths, NearestExistingDirAndFreeSpace) {
  TempDir tmp;
  WriteFile(tmp / "file", "x");
  // Gives the nearest existing ancestor folder; a file is skipped to the folder that holds it, but
  // a path below a file is an error.
  EXPECT_EQ(*NearestExistingDir((tmp / "a" / "b" / "c").string()), tmp.str());
  EXPECT_EQ(*NearestExistingDir((tmp / "file").string()), tmp.str());
  EXPECT_EQ(*NearestExistingDir(tmp.str() + "/"), tmp.str());
  auto notDir = NearestExistingDir((tmp / "file" / "below").string());
  ASSERT_FALSE(notDir);
  EXPECT_NE(notDir.error().message().find("Not a directory"), std::string::npos);
  const std::string withNul = tmp.str() + std::string("/a\0b", 4);
  auto nul = NearestExistingDir(withNul);
  ASSERT_FALSE(nul);
  // A NUL byte reaches stat, which fails with EINVAL, and the message quotes the whole path.
  EXPECT_EQ(nul.error().message(), "stat " + withNul + ": Invalid argument");

  // A path that does not exist yet still yields a positive figure.
  auto free = FreeSpace((tmp / "not" / "yet").string());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);

  fs::create_directories(tmp / "small");
  testing::ScopedTmpfs small((tmp / "small").string(), "1m");
  if (!small.mounted()) GTEST_SKIP() << small.error();
  auto onSmall = FreeSpace((tmp / "small" / "x" / "y").string());
  ASSERT_TRUE(onSmall);
  // On the 1 MiB mount the figure is at most 1 << 20 = 1048576 bytes.
  EXPECT_LE(*onSmall, 1u << 20);
  EXPECT_GT(*onSmall, 0u);
}

}  // namespace
}  // namespace tw::storage
