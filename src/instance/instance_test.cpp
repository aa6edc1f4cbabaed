/*
 * Tests the data-directory lock in a real temporary directory. A second Acquire in the same
 * process is refused with ErrAlreadyRunning until Release. A leftover lock file blocks nothing,
 * and a failed open is reported as an open error. A forked child's lock is reported by Holder and
 * disappears when the child is killed. Announce replaces node.url whole while another thread reads
 * it. Each test releases what it acquired, because the process-wide registry would otherwise keep
 * the lock for the rest of the test binary.
 */
#include "instance/instance.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace tw::instance {
namespace {

namespace fs = std::filesystem;

TEST(Lock, SecondAcquireIsRefusedUntilRelease) {
  testing::TempDir dir;
  Result<Lock*> first = Acquire(dir.str());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)->dataDir(), dir.str());
  EXPECT_EQ(testing::FileMode(dir / "node.lock"), 0600u);

  // Refused even though the first holder is this same process, because the lock belongs to the
  // open file description, not to the process.
  Result<Lock*> second = Acquire(dir.str());
  ASSERT_FALSE(second);
  EXPECT_TRUE(Is(second.error(), ErrAlreadyRunning));
  EXPECT_EQ(second.error().message(), "another node is already running on this data directory");

  ASSERT_TRUE(Release(*first));
  EXPECT_TRUE(fs::exists(dir / "node.lock"));  // never deleted
  Result<Lock*> third = Acquire(dir.str());
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_TRUE(Release(*third));
  // Release only accepts pointers the registry holds. nullptr is not one of them, so it fails
  // instead of being dereferenced.
  EXPECT_FALSE(Release(nullptr));
}

TEST(Lock, LeftoverLockFileDoesNotBlock) {
  testing::TempDir dir;
  // Acquire decides by the fcntl lock, not by whether the file exists or what it contains. It then
  // truncates the file and writes its own pid.
  testing::WriteFile(dir / "node.lock", "left by a crashed node");
  Result<Lock*> lock = Acquire(dir.str());
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_TRUE(Release(*lock));
}

TEST(Lock, OpenFailureIsNotAlreadyRunning) {
  testing::TempDir dir;
  // The directory does not exist, so open fails with a system error. That error must not be
  // mistaken for a lock held by someone else.
  const std::string missing = (dir / "missing").string();
  Result<Lock*> lock = Acquire(missing);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(Is(lock.error(), ErrAlreadyRunning));
  EXPECT_TRUE(lock.error().message().starts_with("open lock file: open " + missing + "/node.lock: "))
      << lock.error().message();
}

// A child process takes the lock and holds it until it is killed, as a crashing node
// would; the system must free the lock when it dies.
TEST(Lock, HeldByAnotherProcessUntilItDies) {
  testing::TempDir dir;
  // The pipe makes the parent wait until the child has tried Acquire. The child reports 'y' or 'n'
  // and then pauses forever, so only SIGKILL ends it, the way a crash would.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    char status = Acquire(dir.str()) ? 'y' : 'n';
    if (::write(ready[1], &status, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char status = 0;
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(status, 'y');

  Result<Lock*> refused = Acquire(dir.str());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrAlreadyRunning));
  // Holder reads the child's pid from the file and confirms it through /proc/<pid>/fd, where the
  // child has the lock file open.
  EXPECT_EQ(Holder(dir.str()), child);
  // A pid left from an earlier holder is not believed: that process lacks the lock file.
  testing::WriteFile(dir / "node.lock", std::to_string(::getpid()) + "\n");
  EXPECT_EQ(Holder(dir.str()), 0);

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  // After waitpid returns, the system has dropped the dead child's lock, so Holder reports that
  // nobody holds it.
  EXPECT_EQ(Holder(dir.str()), std::nullopt);
  Result<Lock*> taken = Acquire(dir.str());
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_TRUE(Release(*taken));
}

TEST(RunningAt, TrimsAndToleratesMissingFile) {
  testing::TempDir dir;
  EXPECT_EQ(RunningAt(dir.str()), "");
  // Leading spaces and the trailing space, CR and LF are all trimmed.
  testing::WriteFile(dir / "node.url", "  http://127.0.0.1:8080 \r\n");
  EXPECT_EQ(RunningAt(dir.str()), "http://127.0.0.1:8080");
}

TEST(Announce, ReplacesTheAddressWhole) {
  testing::TempDir dir;
  testing::WriteFile(dir / "node.url", "http://127.0.0.1:1\n");
  Result<Lock*> lock = Acquire(dir.str());
  ASSERT_TRUE(lock) << lock.error().message();

  const std::string a = "http://127.0.0.1:8080", b = "http://[::1]:41234";
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // The reader accepts only the starting address and the two announced ones. Any other value, such
  // as an empty or half-written file, counts as torn.
  std::thread reader([&] {
    while (!done) {
      std::string seen = RunningAt(dir.str());
      if (seen != a && seen != b && seen != "http://127.0.0.1:1") ++torn;
    }
  });
  // Writes alternate between a and b. i = 99 is odd, so b is written last and is the final
  // content.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE((*lock)->Announce(i % 2 ? b : a));
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(testing::ReadFile(dir / "node.url"), b + "\n");
  EXPECT_EQ(testing::FileMode(dir / "node.url"), 0600u);
  // Each Announce renames its temporary file over node.url, so no .tmp file remains afterwards.
  EXPECT_FALSE(fs::exists(dir / "node.url.tmp"));
  EXPECT_TRUE(Release(*lock));
}

}  // namespace
}  // namespace tw::instance
