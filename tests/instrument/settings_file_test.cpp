// The settings file machinery and its logger variant: exact bytes, the line-anchored reader,
// hand-damaged files and the all-or-nothing writer.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "instrument/settings_file.h"
#include "tests/support/bounded_child.h"
#include "tests/support/test_files.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kHead = "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n";

struct TempDir : testsupport::TempFolder {
  TempDir() : TempFolder("halv_settings_") {}
};

// A type-19 logger with every setting read.
DeviceInfo FullLogger() {
  DeviceInfo d;
  ClearDeviceInfo(&d);
  d.validMask = devinfo::kAllSettings;
  SetDeviceText(d.className, "GVL2");
  SetDeviceText(d.deviceid, "A1B2C3D4");
  SetDeviceText(d.name, "SITE01");
  SetDeviceText(d.sn, "GV2-000123");
  d.trait = 16385;
  d.wake = 900;
  d.padc = 1;
  const uint8_t ports[5] = {1, 2, 0, 0, 0}, depth[5] = {10, 20, 255, 255, 255};
  memcpy(d.ports, ports, 5);
  memcpy(d.depth, depth, 5);
  memset(d.adc15Slopes, 100, 5);
  memset(d.adc15Offsets, 20, 5);
  memset(d.adc30Slopes, 101, 5);
  memset(d.adc30Offsets, 21, 5);
  d.rmode = 0;
  d.rch = 3;
  d.rsch = 8000;
  d.data = 0;
  SetDeviceText(d.site, "Ghost Ranch");
  d.lat = 35.12345;
  d.lon = -106.54321;
  d.timezone = -28;
  d.report = 1;
  SetDeviceText(d.apn, "internet");
  SetDeviceText(d.passwd, "secret");
  SetDeviceText(d.host, "collector.invalid");
  SetDeviceText(d.authkey, "0123456789ABCDEF0123456789ABCDEF");
  d.ipport = 8080;
  SetDeviceText(d.HalvBuild, "B42");
  return d;
}

// Sets a text field with the rest of it zero, so that whole blocks compare.
template <size_t N>
void Put(char (&field)[N], const char* text) {
  memset(field, 0, N);
  SetDeviceText(field, text);
}

int WriteLogger(const std::string& path, const DeviceInfo& d) {
  return settingsfile::WriteAtomic(path.c_str(), nullptr,
                                   [&](settingsfile::Out* out) { return WriteLoggerLines(d, out); });
}

TEST(SettingsFileLogger, FullBlockGivesExactBytes) {
  TempDir dir;
  const std::string path = dir.Path("a.settings.txt");
  ASSERT_EQ(WriteLogger(path, FullLogger()), 1);
  EXPECT_EQ(ReadFile(path), kHead +
                             "type=\"GVL2\"\r\n"
                             "deviceid=\"A1B2C3D4\"\r\n"
                             "name=\"SITE01\"\r\n"
                             "sn=\"GV2-000123\"\r\n"
                             "trait=\"16385\"\r\n"
                             "wake=\"900\"\r\n"
                             "padc=\"1\"\r\n"
                             "ports=\"1 2 0 0 0\"\r\n"
                             "depth=\"10 20 255 255 255\"\r\n"
                             "ADC15 slopes=\"100 100 100 100 100\"\r\n"
                             "ADC15 offsets=\"20 20 20 20 20\"\r\n"
                             "ADC30 slopes=\"101 101 101 101 101\"\r\n"
                             "ADC30 offsets=\"21 21 21 21 21\"\r\n"
                             "rmode=\"0\"\r\n"
                             "rch=\"3\"\r\n"
                             "rsch=\"8000\"\r\n"
                             "data=\"0\"\r\n"
                             "site=\"Ghost Ranch\"\r\n"
                             "lat=\"+35.12345\"\r\n"
                             "lon=\"-106.54321\"\r\n"
                             "timezone=\"-28\"\r\n"
                             "report=\"1\"\r\n"
                             "apn=\"internet\"\r\n"
                             "user=\"\"\r\n"
                             "passwd=\"secret\"\r\n"
                             "host=\"collector.invalid\"\r\n"
                             "authkey=\"0123456789ABCDEF0123456789ABCDEF\"\r\n"
                             "ipport=\"8080\"\r\n"
                             "HalvBuild=\"B42\"\r\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(testsupport::TemporariesBeside(path).empty());
}

// Without the ADC and build bits those lines go; numbers that were not read are not written,
// texts always are.
TEST(SettingsFileLogger, UnreadNumbersAndConditionalLinesAreLeftOut) {
  TempDir dir;
  const std::string path = dir.Path("b.settings.txt");
  DeviceInfo d = FullLogger();
  SetDeviceText(d.className, "Rk70");
  d.validMask = devinfo::kName | devinfo::kSn | devinfo::kWake | devinfo::kSite | devinfo::kLat;
  d.lat = 0.5;
  setlocale(LC_NUMERIC, "de_DE.UTF-8");  // where installed: a comma locale
  ASSERT_EQ(WriteLogger(path, d), 1);
  setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(ReadFile(path), kHead +
                             "type=\"Rk70\"\r\n"
                             "deviceid=\"A1B2C3D4\"\r\n"
                             "name=\"SITE01\"\r\n"
                             "sn=\"GV2-000123\"\r\n"
                             "wake=\"900\"\r\n"
                             "site=\"Ghost Ranch\"\r\n"
                             "lat=\"+0.50000\"\r\n"
                             "apn=\"internet\"\r\n"
                             "user=\"\"\r\n"
                             "passwd=\"secret\"\r\n"
                             "host=\"collector.invalid\"\r\n"
                             "authkey=\"0123456789ABCDEF0123456789ABCDEF\"\r\n");
}

// Every setting of a full type-3/18/19 file comes back, with the mask of every setting bit
// except the version and the radio firmware.
TEST(SettingsFileLogger, FullFileRoundTrips) {
  TempDir dir;
  const std::string path = dir.Path("c.settings.txt");
  DeviceInfo saved = FullLogger();
  Put(saved.site, "Barcelona Plateau >? \xE9t\xE9");
  Put(saved.host, "host lat lon sn=");
  Put(saved.name, "sn");
  Put(saved.user, " user with spaces ");
  saved.ipport = 65535;
  saved.report = 3600;
  ASSERT_EQ(WriteLogger(path, saved), 1);
  std::string text;
  ASSERT_EQ(settingsfile::ReadWhole(path.c_str(), &text), 1);
  ASSERT_EQ(settingsfile::CheckText(text.c_str()), 1);
  for (int8_t type : {3, 18, 19}) {
    DeviceInfo back;
    ClearDeviceInfo(&back);
    uint32_t mask = 0;
    ASSERT_EQ(ReadLoggerText(type, text.c_str(), &back, &mask), 1) << int{type};
    EXPECT_EQ(mask, devinfo::kAllSettings & ~(devinfo::kVersion | devinfo::kRver));
    EXPECT_EQ(back.capabilities, 0x707FFF7u);
    back.validMask = saved.validMask;
    back.capabilities = saved.capabilities;
    SetDeviceText(back.className, saved.className);
    EXPECT_EQ(memcmp(&back, &saved, sizeof back), 0) << "type " << int{type};
  }
  DeviceInfo other;
  ClearDeviceInfo(&other);
  uint32_t mask = 77;
  EXPECT_EQ(ReadLoggerText(2, text.c_str(), &other, &mask), halv::kUnexpectedReply);
  EXPECT_EQ(ReadLoggerText(4, text.c_str(), &other, &mask), halv::kUnexpectedReply);
  EXPECT_EQ(ReadLoggerText(7, text.c_str(), &other, &mask), halv::kNotForThisType);
  EXPECT_EQ(mask, 77u);
}

// Text fields in file order, filled one after the other from text.
void FillTexts(DeviceInfo* d, const std::string& text) {
  struct Field {
    char* at;
    size_t size;
  } fields[] = {{d->deviceid, sizeof d->deviceid}, {d->name, sizeof d->name},
                {d->sn, sizeof d->sn},             {d->site, sizeof d->site},
                {d->apn, sizeof d->apn},           {d->user, sizeof d->user},
                {d->passwd, sizeof d->passwd},     {d->host, sizeof d->host},
                {d->authkey, sizeof d->authkey},   {d->HalvBuild, sizeof d->HalvBuild}};
  size_t used = 0;
  for (const Field& f : fields) {
    memset(f.at, 0, f.size);
    const size_t n = std::min(f.size - 1, text.size() - used);
    memcpy(f.at, text.data() + used, n);
    used += n;
  }
}

// The file holds text unchanged: every byte but the two line ends (and the NUL that ends a field)
// comes back as it was written, at the start, inside and at the end of a value.
TEST(SettingsFileLogger, EveryByteButTheLineEndsRoundTrips) {
  std::string every;
  for (int b = 0x01; b <= 0xFF; ++b)
    if (b != '\r' && b != '\n') every += static_cast<char>(b);
  ASSERT_EQ(every.size(), 253u);
  const std::string reversed(every.rbegin(), every.rend());
  // A quote or a blank where the line's structure is most easily misread.
  const std::string awkward = std::string("\"") + "\"a" + "\"\"\"\"\"\"" + "\t" + " \t \t" +
                              "a\"\"" + "\"\x7f\"" + "\t\"\t" + "\xff\"" + "x=\"y\"";
  TempDir dir;
  const std::string path = dir.Path("bytes.settings.txt");
  for (const std::string& texts : {every, reversed, awkward, every.substr(3) + every.substr(0, 3)}) {
    DeviceInfo saved = FullLogger();
    FillTexts(&saved, texts);
    ASSERT_EQ(WriteLogger(path, saved), 1);
    std::string text;
    ASSERT_EQ(settingsfile::ReadWhole(path.c_str(), &text), 1);
    ASSERT_EQ(settingsfile::CheckText(text.c_str()), 1);
    DeviceInfo back;
    ClearDeviceInfo(&back);
    uint32_t mask = 0;
    ASSERT_EQ(ReadLoggerText(3, text.c_str(), &back, &mask), 1);
    back.validMask = saved.validMask;
    back.capabilities = saved.capabilities;
    SetDeviceText(back.className, saved.className);
    for (size_t i = 0; i < sizeof back; ++i)
      ASSERT_EQ(reinterpret_cast<const uint8_t*>(&back)[i], reinterpret_cast<const uint8_t*>(&saved)[i])
          << "byte " << i << " of the block";
  }
}

struct LoggerReadCase {
  const char* what;
  int8_t type;
  std::string lines;
  uint32_t traitBefore;
  uint32_t mask;
  uint32_t trait;
};

class LoggerRead : public ::testing::TestWithParam<LoggerReadCase> {};

TEST_P(LoggerRead, BuildsTheMask) {
  const LoggerReadCase& c = GetParam();
  const std::string text = kHead + c.lines;
  ASSERT_EQ(settingsfile::CheckText(text.c_str()), 1);
  DeviceInfo d;
  ClearDeviceInfo(&d);
  d.trait = c.traitBefore;
  memset(d.ports, 9, 5);
  uint32_t mask = 0;
  ASSERT_EQ(ReadLoggerText(c.type, text.c_str(), &d, &mask), 1);
  EXPECT_EQ(mask, c.mask);
  EXPECT_EQ(d.trait, c.trait);
  if (!(mask & devinfo::kPorts)) {
    EXPECT_EQ(d.ports[0], 9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerRead,
    ::testing::Values(
        LoggerReadCase{"trait and rsch", 3, "type=\"mV6\"\r\ntrait=\"16385\"\r\nrsch=\"1\"\r\n", 0,
                       0x808, 0x4001},
        LoggerReadCase{"trait alone", 19, "type=\"GVL2\"\r\ntrait=\"16385\"\r\n", 0, 0x8, 0x4001},
        LoggerReadCase{"four ports", 3, "type=\"Rk70\"\r\nports=\"1 2 3 4\"\r\n", 0, 0, 0},
        LoggerReadCase{"zero offsets", 3,
                       "type=\"Rk70\"\r\nADC15 slopes=\"100 1 1 1 1\"\r\n"
                       "ADC15 offsets=\"0 0 0 0 0\"\r\n",
                       0, 0, 0},
        LoggerReadCase{"type 4 rsch sets trait", 4,
                       "type=\"Gatherpoint\"\r\nrsch=\"2\"\r\nrch=\"1\"\r\ndata=\"1\"\r\n", 0xFF,
                       0xD08, 0x4001},
        LoggerReadCase{"type 2", 2,
                       "type=\"Rk7b\"\r\nname=\"A\"\r\nwake=\"5\"\r\nrsch=\"1\"\r\n"
                       "HalvBuild=\"x\"\r\n",
                       0, 0x8000011, 0},
        LoggerReadCase{"empty text", 3, "type=\"Rk70\"\r\nname=\"\"\r\nsn=\"X\"\r\n", 0, 0x2, 0},
        LoggerReadCase{"damaged number", 3, "type=\"Rk70\"\r\nwake=\"\"\r\ndata=\"12x\"\r\n", 0,
                       0, 0}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Values that hold the text of a later key are never taken for that key.
TEST(SettingsFileLookup, KeysOnlyAtLineStart) {
  const std::string text = kHead +
                           "site=\"Barcelona lat=\"\r\n"
                           "xhost=\"no\"\r\n"
                           "adccal=\"7\"\r\n"
                           "adc=\"51.23\"\r\n"
                           "lon=\"-1.5\"\r\n";
  char v[32];
  EXPECT_FALSE(GetFileString(text.c_str(), "lat", v, sizeof v));
  EXPECT_FALSE(GetFileString(text.c_str(), "host", v, sizeof v));
  EXPECT_TRUE(GetFileString(text.c_str(), "adc", v, sizeof v));
  EXPECT_STREQ(v, "51.23");
  double lat = 99, lon = 0;
  EXPECT_FALSE(GetFileDouble(text.c_str(), "lat", &lat));
  EXPECT_EQ(lat, 99);
  EXPECT_TRUE(GetFileDouble(text.c_str(), "lon", &lon));
  EXPECT_EQ(lon, -1.5);
  // Cut to the capacity.
  EXPECT_TRUE(GetFileString(text.c_str(), "site", v, 5));
  EXPECT_STREQ(v, "Barc");
}

TEST(SettingsFileLookup, Numbers) {
  struct Row {
    const char* value;
    bool found;
    int32_t v;
  } rows[] = {{" -12 ", true, -12},     {"+7", true, 7},           {"", false, 5},
              {"12x", false, 5},        {"99999999999", true, INT32_MAX},
              {"-99999999999", true, INT32_MIN}, {"- 1", false, 5}};
  for (const Row& r : rows) {
    const std::string text = std::string("n=\"") + r.value + "\"\r\n";
    int32_t v = 5;
    EXPECT_EQ(GetFileLong(text.c_str(), "n", &v), r.found) << r.value;
    EXPECT_EQ(v, r.v) << r.value;
  }
  struct DRow {
    const char* value;
    bool found;
    double v;
  } drows[] = {{"+35.12345", true, 35.12345}, {"-0.5", true, -0.5}, {"nan", false, 1},
               {"inf", false, 1},             {"+-1", false, 1},    {"1,5", false, 1}};
  for (const DRow& r : drows) {
    const std::string text = std::string("d=\"") + r.value + "\"\r\n";
    double v = 1;
    EXPECT_EQ(GetFileDouble(text.c_str(), "d", &v), r.found) << r.value;
    EXPECT_EQ(v, r.v) << r.value;
  }
}

// Files the writer cannot have written are refused as a whole.
TEST(SettingsFileCheck, HandDamagedFilesAreRefused) {
  struct Row {
    const char* what;
    std::string text;
    int result;
  } rows[] = {
      {"good", kHead + "type=\"QP\"\r\nsn=\"1\"\n", 1},
      {"empty file", "", 1},
      {"cut short", kHead + "type=\"QP\"\r\nsn=\"12", halv::kUnexpectedReply},
      {"cut after the quote", kHead + "type=\"QP\"\r\nsn=\"12\"", halv::kUnexpectedReply},
      {"key twice", kHead + "sn=\"1\"\r\ntype=\"QP\"\r\nsn=\"2\"\r\n", halv::kUnexpectedReply},
      {"value across lines", kHead + "site=\"a\r\nb\"\r\n", halv::kUnexpectedReply},
      {"no quotes", kHead + "sn=1\r\n", halv::kUnexpectedReply},
      {"stray line", kHead + "hello\r\n", halv::kUnexpectedReply},
      {"quote inside", kHead + "site=\"a\"b\"\r\n", 1},
      {"quote last", kHead + "site=\"a\"\"\r\n", 1},
      {"tab inside", kHead + "site=\"a\tb\"\r\n", 1},
      {"DEL and ESC inside", kHead + "site=\"a\x7f\x1b\"\r\n", 1},
      {"lone CR inside", kHead + "site=\"a\rlat=\"\r\n", halv::kOutOfRange},
      {"CR before the CR LF", kHead + "site=\"a\r\"\r\n", halv::kOutOfRange},
      {"tab in a key", kHead + "si\tte=\"a\"\r\n", halv::kUnexpectedReply},
      {"NUL inside", kHead + std::string("site=\"a\0b\"\r\n", 12), halv::kUnexpectedReply},
  };
  for (const Row& r : rows) EXPECT_EQ(settingsfile::CheckText(r.text.c_str()), r.result) << r.what;
}

TEST(SettingsFileWriter, RefusesValuesItCannotReadBack) {
  TempDir dir;
  const std::string path = dir.Path("d.settings.txt");
  WriteFile(path, "old");
  for (const char* bad : {"a\rb", "a\nb", "\r", "a\tb\r\n"}) {
    DeviceInfo d = FullLogger();
    SetDeviceText(d.site, bad);
    EXPECT_EQ(WriteLogger(path, d), halv::kOutOfRange);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_TRUE(testsupport::TemporariesBeside(path).empty());
  }
}

// A write that fails anywhere leaves the old file whole and says so.
int gFailAfter = 0;
ssize_t FailingWrite(int fd, const void* data, size_t n) {
  if (gFailAfter <= 0) {
    errno = ENOSPC;
    return -1;
  }
  const size_t k = n < static_cast<size_t>(gFailAfter) ? n : static_cast<size_t>(gFailAfter);
  gFailAfter -= static_cast<int>(k);
  return ::write(fd, data, k);
}

TEST(SettingsFileWriter, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.Path("e.settings.txt");
  const DeviceInfo d = FullLogger();
  ASSERT_EQ(WriteLogger(path, d), 1);
  const std::string old = ReadFile(path);
  for (int after : {0, 1, 57, 200, static_cast<int>(old.size()) - 10}) {
    gFailAfter = after;
    settingsfile::SetWriteForTest(FailingWrite);
    DeviceInfo changed = d;
    SetDeviceText(changed.name, "NEW");
    EXPECT_EQ(WriteLogger(path, changed), -ENOSPC) << after;
    settingsfile::SetWriteForTest(nullptr);
    EXPECT_EQ(ReadFile(path), old) << after;
    EXPECT_TRUE(testsupport::TemporariesBeside(path).empty());
  }
  EXPECT_EQ(settingsfile::WriteAtomic("", nullptr, [](settingsfile::Out*) { return 1; }),
            halv::kMissingArgument);
  EXPECT_EQ(WriteLogger(dir.Path("no/such/folder"), d), -ENOENT);
}

// A writer killed at any point leaves the old file or the new one, never a mix; its temporary
// file is never taken for the file, does not stand in the next write's way, and goes when the
// file's holder clears the leftovers.
int gStallAfter = 0;
ssize_t StallingWrite(int fd, const void* data, size_t n) {
  if (gStallAfter <= 0) pause();
  const size_t k = n < static_cast<size_t>(gStallAfter) ? n : static_cast<size_t>(gStallAfter);
  gStallAfter -= static_cast<int>(k);
  return ::write(fd, data, k);
}

TEST(SettingsFileWriter, KilledWriterLeavesOldOrNew) {
  TempDir dir;
  const std::string path = dir.Path("f.settings.txt");
  const DeviceInfo d = FullLogger();
  ASSERT_EQ(WriteLogger(path, d), 1);
  const std::string old = ReadFile(path);
  DeviceInfo changed = d;
  SetDeviceText(changed.name, "NEW");
  // An earlier version's leftover under the old fixed name goes with the others.
  ASSERT_TRUE(testsupport::WriteFile(path + ".tmp", "half a file"));
  const std::vector<int> stalls = {0, 30, 300, static_cast<int>(old.size()) - 10};
  for (size_t i = 0; i < stalls.size(); ++i) {
    const int after = stalls[i];
    const std::vector<std::string> before = testsupport::TemporariesBeside(path);
    ASSERT_EQ(before.size(), i + 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      gStallAfter = after;
      settingsfile::SetWriteForTest(StallingWrite);
      _exit(WriteLogger(path, changed) == 1 ? 0 : 1);
    }
    // Wait until the child's own temporary file holds what it will write, then kill it.
    struct stat st;
    for (int k = 0; k < 2000; ++k) {
      const auto temporaries = testsupport::TemporariesBeside(path);
      if (std::any_of(temporaries.begin(), temporaries.end(), [&](const std::string& t) {
            return std::find(before.begin(), before.end(), t) == before.end() &&
                   stat(t.c_str(), &st) == 0 && st.st_size >= after;
          }))
        break;
      usleep(1000);
    }
    usleep(20000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << after;
    EXPECT_EQ(ReadFile(path), old) << after;
  }
  EXPECT_EQ(testsupport::TemporariesBeside(path).size(), stalls.size() + 1);
  // The next write is not held up by the leftovers, and leaves none of its own.
  ASSERT_EQ(WriteLogger(path, changed), 1);
  EXPECT_NE(ReadFile(path), old);
  EXPECT_EQ(testsupport::TemporariesBeside(path).size(), stalls.size() + 1);
  EXPECT_EQ(settingsfile::ClearStaleTemporaries(path.c_str(), nullptr),
            static_cast<int>(stalls.size()) + 1);
  EXPECT_TRUE(testsupport::TemporariesBeside(path).empty());
  // Only that file's: another file in the folder and the file itself stay.
  const std::string other = dir.Path("g.settings.txt.tmp");
  ASSERT_TRUE(testsupport::WriteFile(other, "x"));
  EXPECT_EQ(settingsfile::ClearStaleTemporaries(path.c_str(), nullptr), 0);
  EXPECT_TRUE(std::ifstream(other).good());
  EXPECT_NE(ReadFile(path), "");
  // A child that is not stopped completes: then the file is the new one whole.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(WriteLogger(path, d) == 1 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(ReadFile(path), old);
}

// Two writers of one file in two processes, each held at its first write until the test lets
// it go: one finishes, then the other. Neither touches the other's temporary file, so the file is
// always one whole write, and a call that returns success left its bytes there until the next
// successful write.
int gHeldSignal = -1, gHeldGo = -1;
bool gHeldOnce = false;
ssize_t HeldFirstWrite(int fd, const void* data, size_t n) {
  if (!gHeldOnce) {
    gHeldOnce = true;
    char c = 'h';
    if (::write(gHeldSignal, &c, 1) != 1 || ::read(gHeldGo, &c, 1) != 1) _exit(99);
  }
  return ::write(fd, data, n);
}

enum class Op { kMark, kSave, kRefusedSave, kClear };

struct WriterPair {
  const char* name;
  Op first, second;  // first is let go first and runs to its end before second goes on
};

std::ostream& operator<<(std::ostream& os, const WriterPair& p) { return os << p.name; }

class TwoWriters : public ::testing::TestWithParam<WriterPair> {
 protected:
  // The saved file, marked.
  static std::string Marked(const std::string& saved) { return saved + "erased=\"1\"\r\n"; }
  DeviceInfo Changed() const {
    DeviceInfo d = FullLogger();
    SetDeviceText(d.sn, "GV2-000999");
    return d;
  }
  int Do(Op op, const std::string& path) const {
    switch (op) {
      case Op::kMark:
        return settingsfile::SetFileKey(path.c_str(), settingsfile::kErasedKey, "1", nullptr);
      case Op::kSave:
        return WriteLogger(path, Changed());
      case Op::kRefusedSave: {
        DeviceInfo d = Changed();
        SetDeviceText(d.site, "a\rb");  // refused after the lines before it went out
        return WriteLogger(path, d);
      }
      case Op::kClear:
        return settingsfile::ClearMarks(path.c_str(), nullptr);
    }
    return 0;
  }
  // What the file holds after op alone on a file holding start.
  std::string After(Op op, const std::string& start) {
    const std::string scratch = dir.Path("scratch.settings.txt");
    EXPECT_TRUE(WriteFile(scratch, start));
    const int r = Do(op, scratch);
    return r == 1 ? ReadFile(scratch) : std::string("(refused)");
  }
  // op in a child process held at its first write: its pid; signal says it got there.
  pid_t StartHeld(Op op, const std::string& path, int* signal, int* go) {
    int held[2], release[2];
    if (pipe(held) != 0 || pipe(release) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      close(held[0]);
      close(release[1]);
      gHeldSignal = held[1];
      gHeldGo = release[0];
      settingsfile::SetWriteForTest(HeldFirstWrite);
      _exit(Do(op, path) & 0xFF);
    }
    close(held[1]);
    close(release[0]);
    *signal = held[0];
    *go = release[1];
    return child;
  }
  static int Finish(pid_t child, int go) {
    char c = 'g';
    EXPECT_EQ(::write(go, &c, 1), 1);
    close(go);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    return code > 127 ? code - 256 : code;
  }

  TempDir dir;
};

TEST_P(TwoWriters, FileIsOneWholeWriteAndEachResultIsTrue) {
  const WriterPair& row = GetParam();
  const std::string path = dir.Path("QT7 Pro.settings.txt");
  ASSERT_EQ(WriteLogger(path, FullLogger()), 1);
  const std::string saved = ReadFile(path);
  const bool startMarked = row.first == Op::kClear || row.second == Op::kClear;
  const std::string start = startMarked ? Marked(saved) : saved;
  ASSERT_TRUE(WriteFile(path, start));

  int signalA = -1, goA = -1, signalB = -1, goB = -1;
  const pid_t a = StartHeld(row.first, path, &signalA, &goA);
  const pid_t b = StartHeld(row.second, path, &signalB, &goB);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  char c;
  ASSERT_EQ(read(signalA, &c, 1), 1);
  ASSERT_EQ(read(signalB, &c, 1), 1);
  close(signalA);
  close(signalB);

  // Each read the file before either wrote: what each would leave on its own.
  const std::string wantA = After(row.first, start), wantB = After(row.second, start);
  const int ra = Finish(a, goA);
  const std::string afterA = ReadFile(path);
  EXPECT_EQ(afterA, ra == 1 ? wantA : start) << "first writer returned " << ra;
  const int rb = Finish(b, goB);
  const std::string afterB = ReadFile(path);
  EXPECT_EQ(afterB, rb == 1 ? wantB : afterA) << "second writer returned " << rb;
  EXPECT_EQ(ra == 1, wantA != "(refused)");
  EXPECT_EQ(rb == 1, wantB != "(refused)");
  EXPECT_EQ(settingsfile::CheckText(afterB.c_str()), 1);
  EXPECT_TRUE(testsupport::TemporariesBeside(path).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, TwoWriters,
    ::testing::Values(WriterPair{"MarkThenSave", Op::kMark, Op::kSave},
                      WriterPair{"SaveThenMark", Op::kSave, Op::kMark},
                      WriterPair{"MarkThenRefusedSave", Op::kMark, Op::kRefusedSave},
                      WriterPair{"RefusedSaveThenMark", Op::kRefusedSave, Op::kMark},
                      WriterPair{"ClearThenSave", Op::kClear, Op::kSave},
                      WriterPair{"SaveThenClear", Op::kSave, Op::kClear}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFileReader, OpenErrors) {
  TempDir dir;
  std::string text;
  EXPECT_EQ(settingsfile::ReadWhole(dir.Path("missing").c_str(), &text),
            halv::kSettingsFileMissing);
  EXPECT_EQ(settingsfile::ReadWhole("", &text), halv::kMissingArgument);
  EXPECT_EQ(settingsfile::ReadWhole(dir.Path("").c_str(), &text), -EISDIR);
  const std::string big = dir.Path("big");
  WriteFile(big, std::string(settingsfile::kMaxFileSize + 1, 'x'));
  EXPECT_EQ(settingsfile::ReadWhole(big.c_str(), &text), halv::kUnexpectedReply);
  if (geteuid() != 0) {
    const std::string locked = dir.Path("locked");
    WriteFile(locked, "x");
    chmod(locked.c_str(), 0);
    EXPECT_EQ(settingsfile::ReadWhole(locked.c_str(), &text), halv::kSettingsFileDenied);
  }
}

// A FIFO or a device in the file's place is refused at once: nothing waits for a writer.
TEST(SettingsFileReader, AFifoInPlaceOfTheFileIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.Path("QT7 Pro.settings.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const testsupport::ChildOutcome o = testsupport::RunBounded(
        [&] {
          std::string text;
          return -settingsfile::ReadWhole(path.c_str(), &text);
        },
        2000);
    ASSERT_TRUE(o.finished) << "ReadWhole blocked";
    EXPECT_EQ(o.exitCode, -halv::kUnexpectedReply);
  }
  // A FIFO that has a writer is not read either.
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  std::string text;
  EXPECT_EQ(settingsfile::ReadWhole(fifo.c_str(), &text), halv::kUnexpectedReply);
  EXPECT_TRUE(text.empty());
  close(writer);
}

// A file of the largest size read, in lines as short as a key allows: every key is told apart
// from the others (also one that begins another), a key twice anywhere is found, and the values
// are read from the end of the file too.
TEST(SettingsFileCheck, LargestFileOfShortLines) {
  std::string text = kHead + "type=\"QP\"\r\n";
  int lines = 0;
  for (; text.size() + 32 < settingsfile::kMaxFileSize; ++lines)
    text += "k" + std::to_string(lines) + "=\"\"\r\n";
  text += "sn=\"last one\"\r\n";
  ASSERT_LE(text.size(), settingsfile::kMaxFileSize);
  ASSERT_GT(lines, 90000);
  EXPECT_EQ(settingsfile::CheckText(text.c_str()), 1);
  char sn[16];
  EXPECT_TRUE(GetFileString(text.c_str(), "sn", sn, sizeof sn));
  EXPECT_STREQ(sn, "last one");
  EXPECT_TRUE(settingsfile::HasTypeLine(text.c_str(), "QP"));
  TempDir dir;
  const std::string path = dir.Path("big.settings.txt");
  WriteFile(path, text);
  std::string back;
  ASSERT_EQ(settingsfile::ReadWhole(path.c_str(), &back), 1);
  EXPECT_EQ(back, text);
  for (const std::string& again : {std::string("k0"), std::string("k") + std::to_string(lines / 2),
                                   std::string("type"), std::string("sn")}) {
    EXPECT_EQ(settingsfile::CheckText((text + again + "=\"x\"\r\n").c_str()),
              halv::kUnexpectedReply)
        << again;
  }
  // New keys, one the start of every other.
  EXPECT_EQ(settingsfile::CheckText((text + "k=\"x\"\r\nk" + std::to_string(lines) + "=\"\"\r\n").c_str()),
            1);
}

}  // namespace

namespace {

// The marks a run adds to the file it saved: each set once (a second setting replaces the
// line), the settings around them byte for byte, the file still the user's alone; a logger
// reader reads the marked file as the unmarked one.
TEST(SettingsFileMarks, AddedBesideTheSettingsWhichReadAsBefore) {
  TempDir dir;
  const std::string path = dir.Path("m.settings.txt");
  const DeviceInfo saved = FullLogger();
  ASSERT_EQ(WriteLogger(path, saved), 1);
  const std::string unmarked = ReadFile(path);

  settingsfile::Record record;
  ASSERT_EQ(settingsfile::ReadRecord(path.c_str(), &record), 1);
  EXPECT_EQ(record.type, "GVL2");
  EXPECT_EQ(record.sn, "GV2-000123");
  EXPECT_FALSE(record.erased);
  EXPECT_EQ(record.newSerial, "");

  ASSERT_EQ(settingsfile::SetFileKey(path.c_str(), settingsfile::kErasedKey, "1", nullptr), 1);
  ASSERT_EQ(settingsfile::SetFileKey(path.c_str(), settingsfile::kNewSerialKey, "N1", nullptr), 1);
  ASSERT_EQ(settingsfile::SetFileKey(path.c_str(), settingsfile::kNewSerialKey, "N2 \"x\"", nullptr),
            1);
  ASSERT_EQ(settingsfile::SetFileKey(path.c_str(), settingsfile::kErasedKey, "1", nullptr), 1);
  EXPECT_EQ(ReadFile(path), unmarked + "newsn=\"N2 \"x\"\"\r\nerased=\"1\"\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(testsupport::TemporariesBeside(path).empty());
  ASSERT_EQ(settingsfile::ReadRecord(path.c_str(), &record), 1);
  EXPECT_TRUE(record.erased);
  EXPECT_EQ(record.newSerial, "N2 \"x\"");

  DeviceInfo read[2];
  uint32_t masks[2] = {};
  const std::string texts[2] = {unmarked, ReadFile(path)};
  for (int i = 0; i < 2; ++i) {
    ClearDeviceInfo(&read[i]);
    ASSERT_EQ(settingsfile::CheckText(texts[i].c_str()), 1);
    ASSERT_EQ(ReadLoggerText(19, texts[i].c_str(), &read[i], &masks[i]), 1);
  }
  EXPECT_EQ(masks[1], masks[0]);
  EXPECT_EQ(memcmp(&read[1], &read[0], sizeof read[0]), 0);
  EXPECT_STREQ(read[1].sn, saved.sn);

  // No file: nothing made. A file the writer cannot have written: left as it is.
  const std::string none = dir.Path("none.settings.txt");
  EXPECT_EQ(settingsfile::SetFileKey(none.c_str(), settingsfile::kErasedKey, "1", nullptr), 0);
  EXPECT_EQ(settingsfile::ReadRecord(none.c_str(), &record), 0);
  EXPECT_FALSE(std::ifstream(none).good());
  const std::string damaged = dir.Path("damaged.settings.txt");
  ASSERT_TRUE(WriteFile(damaged, kHead + "sn=\"cut"));
  EXPECT_EQ(settingsfile::SetFileKey(damaged.c_str(), settingsfile::kErasedKey, "1", nullptr),
            halv::kUnexpectedReply);
  EXPECT_EQ(ReadFile(damaged), kHead + "sn=\"cut");
  EXPECT_EQ(settingsfile::SetFileKey(path.c_str(), settingsfile::kNewSerialKey, "a\rb", nullptr),
            halv::kOutOfRange);
}

}  // namespace

namespace {

// Once the settings are back the marks come out again, and the file is the one its save wrote,
// byte for byte; a file without marks is left as it is, no file is not made.
TEST(SettingsFileMarks, ClearedTheFileIsAsItsSaveWroteIt) {
  TempDir dir;
  const std::string path = dir.Path("m.settings.txt");
  ASSERT_EQ(WriteLogger(path, FullLogger()), 1);
  const std::string unmarked = ReadFile(path);
  ASSERT_EQ(settingsfile::SetFileKey(path.c_str(), settingsfile::kErasedKey, "1", nullptr), 1);
  ASSERT_EQ(settingsfile::SetFileKey(path.c_str(), settingsfile::kNewSerialKey, "N1", nullptr), 1);
  ASSERT_EQ(settingsfile::ClearMarks(path.c_str(), nullptr), 1);
  EXPECT_EQ(ReadFile(path), unmarked);
  settingsfile::Record record;
  ASSERT_EQ(settingsfile::ReadRecord(path.c_str(), &record), 1);
  EXPECT_FALSE(record.erased);
  EXPECT_EQ(record.newSerial, "");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(settingsfile::ClearMarks(path.c_str(), nullptr), 1);
  EXPECT_EQ(ReadFile(path), unmarked);
  const std::string none = dir.Path("none.settings.txt");
  EXPECT_EQ(settingsfile::ClearMarks(none.c_str(), nullptr), 0);
  EXPECT_FALSE(std::ifstream(none).good());
}

// A mark or a recorded serial number never takes the file past the size the reader takes: a
// file it would grow too far is left as it was and still reads; up to the limit itself it is
// written and read back.
TEST(SettingsFileMarks, NeverTakeTheFileBeyondWhatTheReaderTakes) {
  TempDir dir;
  const std::string path = dir.Path("near.settings.txt");
  const std::string mark = "erased=\"1\"\r\n";
  // A file that the mark would take one byte past the limit, and one it takes to the limit.
  for (const size_t room : {mark.size() - 1, mark.size()}) {
    SCOPED_TRACE(room);
    std::string text = kHead + "type=\"QP\"\r\nsn=\"QP-01234\"\r\n";
    const std::string tail = "\"\r\n";
    text += "pad=\"" + std::string(settingsfile::kMaxFileSize - room - text.size() - 5 -
                                       tail.size(),
                                   'x') +
            tail;
    ASSERT_EQ(text.size(), settingsfile::kMaxFileSize - room);
    ASSERT_TRUE(WriteFile(path, text));
    const int r = settingsfile::SetFileKey(path.c_str(), settingsfile::kErasedKey, "1", nullptr);
    settingsfile::Record record;
    EXPECT_EQ(settingsfile::ReadRecord(path.c_str(), &record), 1) << record.problem;
    EXPECT_TRUE(testsupport::TemporariesBeside(path).empty());
    if (room < mark.size()) {
      EXPECT_EQ(r, halv::kOutOfRange);
      EXPECT_EQ(ReadFile(path), text);
      EXPECT_FALSE(record.erased);
      EXPECT_EQ(settingsfile::SetFileKey(path.c_str(), settingsfile::kNewSerialKey, "N1", nullptr),
                halv::kOutOfRange);
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(ReadFile(path), text + mark);
      EXPECT_TRUE(record.erased);
    }
  }
}

// A file that cannot be read or checked is told apart from no file, and says why in words.
TEST(SettingsFileRecord, AFileThatCannotBeReadSaysWhy) {
  TempDir dir;
  const std::string good = kHead + "type=\"QP\"\r\nsn=\"QP-01234\"\r\nerased=\"1\"\r\n";
  struct Row {
    const char* name;
    std::string text;  // empty: made below
    int code;
    const char* why;
  };
  const char* damaged = "the file is damaged: it is not a settings file this updater wrote";
  const std::vector<Row> rows = {
      {"no last line end", good.substr(0, good.size() - 2), halv::kUnexpectedReply, damaged},
      {"mark twice", good + "erased=\"1\"\r\n", halv::kUnexpectedReply, damaged},
      {"a NUL", good + std::string("x=\"\0\"\r\n", 7), halv::kOutOfRange, damaged},
      {"too large", good + "pad=\"" + std::string(settingsfile::kMaxFileSize, 'x') + "\"\r\n",
       halv::kUnexpectedReply, "it is larger than 1048576 bytes"},
      {"a folder", "", -EISDIR, "it is a folder, not a file"},
      {"a FIFO", "", halv::kUnexpectedReply, "it is not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.Path(std::string(row.name) + ".settings.txt");
    if (std::string(row.name) == "a folder")
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    else if (std::string(row.name) == "a FIFO")
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else
      ASSERT_TRUE(WriteFile(path, row.text));
    settingsfile::Record record;
    EXPECT_EQ(settingsfile::ReadRecord(path.c_str(), &record), row.code);
    EXPECT_EQ(record.problem, row.why);
    EXPECT_FALSE(record.erased);
  }
  settingsfile::Record record;
  EXPECT_EQ(settingsfile::ReadRecord(dir.Path("none").c_str(), &record), 0);
  EXPECT_EQ(record.problem, "");
  if (geteuid() != 0) {  // root reads every file
    const std::string locked = dir.Path("locked.settings.txt");
    ASSERT_TRUE(WriteFile(locked, good));
    chmod(locked.c_str(), 0);
    EXPECT_EQ(settingsfile::ReadRecord(locked.c_str(), &record), halv::kSettingsFileDenied);
    EXPECT_EQ(record.problem, "Permission denied");
  }
}

}  // namespace
