// The program's error and trace log: one time-stamped line per message, filtered by level.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// A message is written when its level is at most the log's threshold.
constexpr uint32_t kLogError = 1;      // errors and outcomes
constexpr uint32_t kLogSummary = 10;   // summaries
constexpr uint32_t kLogProgress = 30;  // progress and device detail
constexpr uint32_t kLogTraffic = 40;   // serial traffic

class HalvLog {
 public:
  HalvLog(const char* fileName, uint32_t level, bool deleteExisting);
  ~HalvLog();
  HalvLog(const HalvLog&) = delete;
  HalvLog& operator=(const HalvLog&) = delete;

  char* fileName;
  uint32_t threshold;
  uint32_t sizeLimit;
};

bool LogSetLevel(HalvLog* log, uint32_t level);
long LogFileSize(HalvLog* log);
// Appends one line; returns the characters written, 0 when filtered out or the file can't be opened
// or is no regular file (a FIFO, a device or a folder named as the log is never written).
int LogMessage(HalvLog* log, uint32_t level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void LogTrim(HalvLog* log);
bool LogKeepTail(HalvLog* log, uint32_t keepBytes);

// "7 Aug 2015 9:05:03": English month names whatever the locale.
std::string FormatLogStamp(const std::tm& t);
// Replaces the clock of the time stamps (null restores the real one).
void HalvLogSetClockForTest(time_t (*now)());
