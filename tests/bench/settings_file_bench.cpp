// Reading a settings file of the largest size read (settingsfile::kMaxFileSize), in the shapes that
// cost the reader most: as many short lines as fit (each key checked against the others), and the
// settings themselves after them (every look-up goes through the whole text). Real files on disk.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "instrument/halv_protocol.h"
#include "instrument/settings_file.h"

namespace {

const std::string kHead = "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n";

// Pads text with lines of distinct keys, each with value, until tail still fits under the limit.
std::string Padded(const std::string& head, const std::string& tail,
                   const std::string& value = "") {
  std::string text = head;
  for (int i = 0;; ++i) {
    std::string line = "k" + std::to_string(i) + "=\"" + value + "\"\r\n";
    if (text.size() + line.size() + tail.size() > settingsfile::kMaxFileSize) break;
    text += line;
  }
  return text + tail;
}

std::string LoggerLines() {
  return "deviceid=\"A1B2C3D4\"\r\nname=\"SITE01\"\r\nsn=\"RK70-4471\"\r\ntrait=\"16385\"\r\n"
         "wake=\"900\"\r\npadc=\"1\"\r\nports=\"1 2 0 0 0\"\r\ndepth=\"10 20 255 255 255\"\r\n"
         "ADC15 slopes=\"100 100 100 100 100\"\r\nADC15 offsets=\"20 20 20 20 20\"\r\n"
         "ADC30 slopes=\"101 101 101 101 101\"\r\nADC30 offsets=\"21 21 21 21 21\"\r\n"
         "rmode=\"0\"\r\nrch=\"3\"\r\nrsch=\"8000\"\r\ndata=\"0\"\r\nsite=\"Upper\tMeadow\"\r\n"
         "lat=\"+35.12345\"\r\nlon=\"-106.54321\"\r\ntimezone=\"-28\"\r\nreport=\"1\"\r\n"
         "apn=\"internet\"\r\nuser=\"\"\r\npasswd=\"secret\"\r\nhost=\"collector.invalid\"\r\n"
         "authkey=\"0123456789ABCDEF0123456789ABCDEF\"\r\nipport=\"8080\"\r\nHalvBuild=\"B42\"\r\n";
}

// Type 15 with every record a file may hold: the most look-ups of any variant.
std::string RecordLines() {
  std::string lines = "config=\"C\"\r\ntadj=\"T\"\r\ntau=\"2\"\r\nhadj=\"H\"\r\nuvals=\"U\"\r\n";
  char key[16];
  for (const char* word : {"eqn", "user"})
    for (int i = 0; i < 100; ++i) {
      snprintf(key, sizeof key, "%s%02d", word, i);
      lines += std::string(key) + "=\"" + std::string(90, 'r') + "\"\r\n";
    }
  return lines;
}

class File {
 public:
  explicit File(const std::string& text) {
    char name[] = "/tmp/halv_settings_benchXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
    close(fd);
    path_ = name;
  }
  ~File() { unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

void BM_CheckShortLines(benchmark::State& state) {
  const std::string text = Padded(kHead + "type=\"QP\"\r\n", "");
  for (auto _ : state) {
    if (settingsfile::CheckText(text.c_str()) != 1) state.SkipWithError("file refused");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CheckShortLines)->Unit(benchmark::kMillisecond);

void ReadWholeFile(benchmark::State& state, int8_t type, const std::string& text) {
  File file(text);
  for (auto _ : state) {
    Halv_protocol p(nullptr);
    p.connectedType = type;
    if (ReadInfoFile(&p, file.path()) != 1) state.SkipWithError("file refused");
  }
}

void BM_ReadLoggerFile(benchmark::State& state) {
  ReadWholeFile(state, 3, Padded(kHead + "type=\"Rk70\"\r\n", LoggerLines()));
}
BENCHMARK(BM_ReadLoggerFile)->Unit(benchmark::kMillisecond);

void BM_ReadInstrumentFileWithRecords(benchmark::State& state) {
  ReadWholeFile(state, 15, Padded(kHead + "type=\"VS4\"\r\n", RecordLines()));
}
BENCHMARK(BM_ReadInstrumentFileWithRecords)->Unit(benchmark::kMillisecond);

// The same, with the record keys' text inside every other value (never at a line's start).
void BM_ReadInstrumentFileWithKeysInValues(benchmark::State& state) {
  std::string keys;
  for (int i = 0; i < 10; ++i) keys += "eqn0" + std::to_string(i) + "user0" + std::to_string(i);
  ReadWholeFile(state, 15, Padded(kHead + "type=\"VS4\"\r\n", RecordLines(), keys));
}
BENCHMARK(BM_ReadInstrumentFileWithKeysInValues)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
