// The lock file that keeps two runs of the updater off one settings file: one holder at a time,
// none left behind by a killed one, and another user's lock file that this user may not open
// counted as held rather than ignored.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "platform/regular_file.h"
#include "tests/support/test_files.h"

namespace {

TEST(FileLock, OneHolderAtATimeAndNoneAfterItEnds) {
  testsupport::TempFolder folder("halv_lock_");
  const std::string path = folder.Path("QT7 Pro.settings.txt.lock");
  platform::FileLock first, second;
  std::string why = "stale";
  ASSERT_EQ(first.TryTake(path, &why), 1);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(second.TryTake(path, &why), 0);
  EXPECT_EQ(why, "");  // a holder, not a lock file it may not open
  first.Release();
  EXPECT_EQ(second.TryTake(path), 1);
  second.Release();

  // A holder that is killed leaves the lock free.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::FileLock held;
    const char c = held.TryTake(path) == 1 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(first.TryTake(path), 0);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(first.TryTake(path), 1);
  close(ready[0]);
  close(ready[1]);
}

// Another user's lock file: its holder may be running, so it counts as held, and its owner is
// named. A folder this user cannot write, with no lock file in it, gives no lock at all.
TEST(FileLock, AnotherUsersLockFileCountsAsHeld) {
  testsupport::TempFolder folder("halv_lock_");
  const std::string path = folder.Path("QT7 Pro.settings.txt.lock");
  const std::string none = folder.Path("closed/QT7 Pro.settings.txt.lock");
  ASSERT_EQ(mkdir(folder.Path("closed").c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder.Dir().c_str(), 0755), 0);
  platform::FileLock owners;
  ASSERT_EQ(owners.TryTake(path), 1);
  owners.Release();  // not held now, and still another user's
  const bool asRoot = geteuid() == 0;
  const uid_t nobody = 65534;
  if (asRoot) {
    ASSERT_EQ(seteuid(nobody), 0);  // root opens any file: the test takes another user's part
  } else {
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    ASSERT_EQ(chmod(folder.Path("closed").c_str(), 0555), 0);
  }
  platform::FileLock other;
  std::string heldWhy, closedWhy;
  const int held = other.TryTake(path, &heldWhy);
  const int closed = other.TryTake(none, &closedWhy);
  if (asRoot) {
    ASSERT_EQ(seteuid(0), 0);
    prctl(PR_SET_DUMPABLE, 1);
  }
  EXPECT_EQ(held, 0);
  EXPECT_EQ(heldWhy, platform::OwnerName(path.c_str()));
  EXPECT_FALSE(heldWhy.empty());
  EXPECT_EQ(closed, -EACCES);
  EXPECT_EQ(closedWhy, "Permission denied");
  EXPECT_FALSE(other.held());
  chmod(folder.Path("closed").c_str(), 0755);
  chmod(path.c_str(), 0600);
  std::string owner;
  platform::FileLock again;
  ASSERT_EQ(again.TryTake(path, &owner), 1);
  EXPECT_EQ(owner, "");
}

}  // namespace
