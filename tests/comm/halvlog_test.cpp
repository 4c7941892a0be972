/*
 * Tests of the error log: the exact format of its lines, with an English month whatever the
 * locale; its time stamp; which levels reach the file; what the constructor does to an earlier
 * log; and how LogKeepTail cuts the file to its last whole lines. Each test gets a private folder,
 * and the log path is removed before it starts. Tests that check stamps replace the log's clock
 * with FixedNow, and TearDown puts the real clock back.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "comm/halvlog.h"
#include "tests/support/bounded_child.h"
#include "tests/support/test_files.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// The time the log sees while FixedNow is its clock; tests set it before each LogMessage so that
// every stamp is known in advance.
time_t gFixed = 0;
time_t FixedNow() { return gFixed; }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::TempPath("halvlog", "");
    // mkdir's failure is ignored: a folder left by an earlier test serves as well.
    mkdir(dir.c_str(), 0700);
    path = dir + "/HalvBSL.errors.txt";
    std::remove(path.c_str());
  }
  // Without this, a later test would keep stamping gFixed.
  void TearDown() override { HalvLogSetClockForTest(nullptr); }
  std::string dir, path;
};

}  // namespace

TEST_F(LogTest, ExactLineWithEnglishMonthUnderAnotherLocale) {
  // UTC with tzset, so the hours built with timegm below print unchanged.
  setenv("TZ", "UTC0", 1);
  tzset();
  // Months whose local names differ from the English ones.
  const char* locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8"};
  const char* chosen = nullptr;
  for (const char* l : locales)
    if (setlocale(LC_ALL, l)) {
      chosen = l;
      break;
    }
  if (!chosen) GTEST_SKIP() << "no non-English locale installed (the test script generates de_DE.UTF-8)";

  struct Row {
    int y, mo, d, h, mi, s;
    const char* stamp;
  } rows[] = {
      {2015, 8, 7, 9, 5, 3, "7 Aug 2015 9:05:03"},
      {2000, 1, 1, 0, 0, 0, "1 Jan 2000 0:00:00"},
      {1999, 12, 31, 23, 59, 59, "31 Dec 1999 23:59:59"},
      {2026, 3, 14, 15, 9, 26, "14 Mar 2026 15:09:26"},
      {2026, 5, 2, 10, 10, 10, "2 May 2026 10:10:10"},
      {2026, 10, 20, 1, 2, 3, "20 Oct 2026 1:02:03"},
  };
  // The true here deletes any earlier log (see LevelsAndConstruction), so the file holds only
  // these rows.
  HalvLog log(path.c_str(), kLogProgress, true);
  HalvLogSetClockForTest(FixedNow);
  std::string expected;
  for (const auto& r : rows) {
    std::tm t{};
    t.tm_year = r.y - 1900;
    t.tm_mon = r.mo - 1;
    t.tm_mday = r.d;
    t.tm_hour = r.h;
    t.tm_min = r.mi;
    t.tm_sec = r.s;
    gFixed = timegm(&t);
    std::string line = std::string(r.stamp) + " - ttyUSB0: HSClose closed comm port\r\n";
    // The return value is the byte count written. The row 2015-08-07 09:05:03 gives "7 Aug 2015
    // 9:05:03 - ttyUSB0: ...\r\n": day and hour are unpadded, minutes and seconds are padded.
    EXPECT_EQ(LogMessage(&log, kLogProgress, "ttyUSB0", "HSClose closed comm port"), static_cast<int>(line.size()));
    expected += line;
  }
  // Back to the C locale before the check, so that later tests do not run under the chosen one.
  setlocale(LC_ALL, "C");
  EXPECT_EQ(ReadFile(path), expected) << chosen;
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);  // device settings and serial numbers stay private
}

TEST_F(LogTest, StampFollowsAZoneChangedWhileTheProgramRuns) {
  setenv("TZ", "UTC0", 1);
  tzset();
  HalvLog log(path.c_str(), kLogProgress, true);
  HalvLogSetClockForTest(FixedNow);
  std::tm t{};
  t.tm_year = 2015 - 1900;
  // tm_mon counts from 0, so 7 is August.
  t.tm_mon = 7;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  gFixed = timegm(&t);
  LogMessage(&log, kLogError, "t", "a");
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // no tzset: the program is not told
  LogMessage(&log, kLogError, "t", "b");
  setenv("TZ", "UTC0", 1);
  tzset();
  // CET-1CEST puts August in summer time (UTC+2), so 9:05:03 UTC shows as 11:05:03. The stamp
  // follows the changed variable even though tzset was never called.
  EXPECT_EQ(ReadFile(path), "7 Aug 2015 9:05:03 - t: a\r\n7 Aug 2015 11:05:03 - t: b\r\n");
}

TEST_F(LogTest, ThresholdDecidesWhatIsWritten) {
  struct Row {
    uint32_t threshold, level;
    bool written;
  } rows[] = {{30, 40, false}, {30, 30, true}, {30, 1, true}, {1, 1, true},
              {1, 10, false},  {0, 1, false},  {40, 40, true}};
  for (const auto& r : rows) {
    std::remove(path.c_str());
    HalvLog log(path.c_str(), r.threshold, false);
    int n = LogMessage(&log, r.level, "HalvBSL", "value %d", 42);
    EXPECT_EQ(n > 0, r.written) << r.threshold << "/" << r.level;
    EXPECT_EQ(ReadFile(path).find("HalvBSL: value 42\r\n") != std::string::npos, r.written);
  }
}

TEST_F(LogTest, LevelsAndConstruction) {
  HalvLog odd(path.c_str(), 20, false);
  // 20 is not an accepted level: construction falls back to 1, and LogSetLevel refuses 20 and
  // leaves the threshold as it was.
  EXPECT_EQ(odd.threshold, 1u);
  EXPECT_FALSE(LogSetLevel(&odd, 20));
  EXPECT_EQ(odd.threshold, 1u);
  EXPECT_TRUE(LogSetLevel(&odd, 40));
  EXPECT_EQ(odd.threshold, 40u);

  WriteFile(path, "old\r\n");
  HalvLog fresh(path.c_str(), kLogProgress, true);
  // The constructor's true removed the file written just before it, and LogFileSize gives -2 for
  // the missing file.
  EXPECT_EQ(LogFileSize(&fresh), -2);  // deleted
  HalvLog kept(path.c_str(), kLogProgress, false);
  LogMessage(&kept, kLogError, "t", "x");
  EXPECT_GT(LogFileSize(&kept), 0);

  // A null name logs to error.txt in the current folder.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  {
    // A null name means error.txt in the current folder, so the test moves into its own folder
    // first and back afterwards.
    HalvLog unnamed(nullptr, kLogProgress, true);
    EXPECT_GT(LogMessage(&unnamed, kLogError, "t", "hello"), 0);
  }
  EXPECT_NE(ReadFile(dir + "/error.txt").find("t: hello\r\n"), std::string::npos);
  ASSERT_EQ(chdir(cwd), 0);

  // A log that can't be opened loses the message quietly.
  HalvLog folder(dir.c_str(), kLogProgress, false);
  // A folder can't be opened as a log, and LogMessage returns 0.
  EXPECT_EQ(LogMessage(&folder, kLogError, "t", "lost"), 0);
}

// Deleting the old log touches only a regular file: a device node, FIFO or folder named as the log
// stays what it is (a FIFO and an empty folder stand in for /dev/null, which a test must not risk).
TEST_F(LogTest, DeletesAnExistingLogOnlyWhenItIsARegularFile) {
  const std::string fifo = dir + "/fifo.log", folder = dir + "/folder.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const std::string& name : {fifo, folder}) {
    { HalvLog log(name.c_str(), kLogProgress, true); }
    struct stat st {};
    ASSERT_EQ(lstat(name.c_str(), &st), 0) << name << " was deleted";
    EXPECT_EQ(name == fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode), true) << name;
  }
  std::remove(fifo.c_str());
  rmdir(folder.c_str());
}

// A FIFO named as the log is never written, sized or cut: with nobody reading it every open
// would wait, and a reader would get the log's lines.
TEST_F(LogTest, AFifoAsTheLogNeitherBlocksNorIsWritten) {
  const std::string fifo = dir + "/fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // RunBounded runs the body with a 2000 ms bound, so an open that waits on the FIFO shows up as
  // an unfinished child. Each bit names the call that misbehaved: 1 write, 2 size, 4 cut.
  const testsupport::ChildOutcome o = testsupport::RunBounded(
      [&] {
        HalvLog log(fifo.c_str(), kLogProgress, false);
        int failures = 0;
        if (LogMessage(&log, kLogError, "t", "lost") != 0) failures |= 1;
        if (LogFileSize(&log) > 0) failures |= 2;
        if (LogKeepTail(&log, 100)) failures |= 4;
        return failures;
      },
      2000);
  ASSERT_TRUE(o.finished) << "the log blocked on a FIFO";
  EXPECT_EQ(o.exitCode, 0);
  // With a reader on the FIFO the open would succeed: the log still refuses it.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  HalvLog log(fifo.c_str(), kLogProgress, false);
  EXPECT_EQ(LogMessage(&log, kLogError, "t", "lost"), 0);
  char buffer[64];
  // The nonblocking reader gets 0 or -1 when nothing was written to the FIFO.
  EXPECT_LE(read(reader, buffer, sizeof buffer), 0);
  close(reader);
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  std::remove(fifo.c_str());
}

TEST_F(LogTest, KeepTailKeepsWholeLines) {
  // keep is the length of the tail in bytes, and the log keeps only the whole lines after the
  // first line feed inside it. The content "aaaa\r\nbbbb\r\ncccc\r\n" is 18 bytes. With keep 9,
  // the tail starts at byte 9 inside "bbbb", leaving "cccc\r\n". With keep 12, it starts at byte
  // 6, exactly where "bbbb" begins, and that line is still dropped. A tail with no line feed
  // leaves the file empty.
  struct Row {
    const char* name;
    std::string content;
    uint32_t keep;
    std::string after;
  } rows[] = {
      {"shorter", "aaa\r\nbbb\r\n", 100, "aaa\r\nbbb\r\n"},
      {"cut inside a line", "aaaa\r\nbbbb\r\ncccc\r\n", 9, "cccc\r\n"},
      {"cut at a line start drops that line", "aaaa\r\nbbbb\r\ncccc\r\n", 12, "cccc\r\n"},
      {"no line feed in the tail", "aaaa\r\nbbbbbbbbbbbb", 8, ""},
  };
  for (const auto& r : rows) {
    WriteFile(path, r.content);
    HalvLog log(path.c_str(), kLogProgress, false);
    EXPECT_TRUE(LogKeepTail(&log, r.keep)) << r.name;
    EXPECT_EQ(ReadFile(path), r.after) << r.name;
  }
}

TEST_F(LogTest, KeepTailIgnoresAStaleTemporaryAndReportsFailure) {
  std::string big;
  // 2000 lines come to far more than 32768 bytes, so the cut really happens.
  for (int i = 0; i < 2000; ++i) big += "line " + std::to_string(i) + " of the log\r\n";
  WriteFile(path, big);
  // A leftover temporary whose text must not reach the log.
  WriteFile(path + ".temp", "STALE TEXT\r\n");
  HalvLog log(path.c_str(), kLogProgress, false);
  ASSERT_TRUE(LogKeepTail(&log, 32768));
  std::string after = ReadFile(path);
  EXPECT_LE(after.size(), 32768u);
  EXPECT_EQ(after.find("STALE"), std::string::npos);
  EXPECT_EQ(after.substr(0, 5), "line ");
  EXPECT_EQ(after.substr(after.size() - 22), "line 1999 of the log\r\n");

  // The cut copy can't be written (file size limit; works as root too): false, the log
  // whole, no temporary left behind.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that crossing the size limit fails the write instead of ending the
  // process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // 100 bytes is less than the 1000-byte tail, so the copy can't be written whole.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool cut = LogKeepTail(&log, 1000);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_FALSE(cut);
  EXPECT_EQ(ReadFile(path), after);
  DIR* d = opendir(dir.c_str());
  int temps = 0;
  while (dirent* e = readdir(d))
    if (strstr(e->d_name, ".temp") && strcmp(e->d_name, "HalvBSL.errors.txt.temp") != 0) ++temps;
  closedir(d);
  EXPECT_EQ(temps, 0);

  // A missing log can't be cut.
  HalvLog missing((dir + "/none.txt").c_str(), kLogProgress, false);
  EXPECT_FALSE(LogKeepTail(&missing, 100));
}
