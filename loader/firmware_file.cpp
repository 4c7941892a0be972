// The image's files: installing the built-in image, loading a TI-Text file, naming the image
// from its file name, and the text dump.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/codes.h"
#include "base/text_scan.h"
#include "comm/halvlog.h"
#include "comm/waits.h"
#include "instrument/catalogue.h"
#include "loader/bsl_host.h"
#include "loader/builtin_image.h"

namespace {

constexpr const char* kTag = "HalvBSL";
constexpr size_t kPrefixLimit = 31;
constexpr int kVersionDigits = 11;

using text::IsDigit;

// At most max bytes of s, never ending inside a UTF-8 character.
size_t CutUtf8(const char* s, size_t length, size_t max) {
  // A string already within max bytes is returned whole.
  if (length <= max) return length;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

int BSLInstallImage(HalvBSLHost* host, const char* text, size_t size, uint32_t expectedLength, int64_t expectedSum,
                    const uint32_t* vectors) {
  snprintf(host->label, sizeof host->label, "%s", kBuiltinImageLabel);
  host->instrumentType = kBuiltinImageType;
  host->versionNumber = 0;
  memcpy(host->vectors, vectors, sizeof host->vectors);
  // A NUL inside the text shortens it, as it would any C string.
  size_t length = strnlen(text, size);
  try {
    host->imageText.assign(text, length);
  } catch (const std::bad_alloc&) {
    host->imageText.clear();
    host->imageLength = 0;
    return halv::kOutOfMemory;
  }
  host->imageLength = static_cast<uint32_t>(length);
  if (length != expectedLength || ImageCharacterSum(text, length) != expectedSum) return halv::kImageDamaged;
  return 0;
}

int BSLLoadTIFile(HalvBSLHost* host, const char* path) {
  const uint32_t start = HSMilliseconds();
  FILE* f = fopen(path, "rb");
  if (!f) {
    int err = errno;
    LogMessage(host->hostLog, kLogError, kTag, "BSLLoadTIFile got error %d trying to open datafile %s", err, path);
    // An open failure returns the negated errno, so it stays apart from the halv codes.
    return -err;
  }
  std::string text;
  int result = 1;
  try {
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    if (ferror(f)) result = halv::kFirmwareFileRead;
  } catch (const std::bad_alloc&) {
    result = halv::kOutOfMemory;
  }
  fclose(f);
  // Out of memory returns without a log line, here and after the conversion.
  if (result == halv::kOutOfMemory) return result;
  if (result == halv::kFirmwareFileRead) {
    LogMessage(host->hostLog, kLogError, kTag, "BSLLoadTIFile failed with error %d (%d ms)", result,
               static_cast<int>(HSMilliseconds() - start));
    return result;
  }

  // Built apart and swapped in whole, so that a failure leaves the current image as it was.
  FirmwareImage fresh;
  result = TITextToImage(text.data(), text.size(), &fresh);
  int ms = static_cast<int>(HSMilliseconds() - start);
  if (result > 0) {
    BSLNameImage(&fresh, path);
    // Only the FirmwareImage part of the host is replaced; its link and log fields stay as they
    // were.
    static_cast<FirmwareImage&>(*host) = std::move(fresh);
    LogMessage(host->hostLog, kLogSummary, kTag, "BSLLoadTIFile loaded file %s (%d ms)", path, ms);
    return 1;
  }
  // An invalid file is logged at summary level, not as an error.
  if (result == halv::kBadTiText)
    LogMessage(host->hostLog, kLogSummary, kTag, "BSLLoadTIFile: file %s is not a valid TI-Text file (%d ms)", path, ms);
  else if (result != halv::kOutOfMemory)
    LogMessage(host->hostLog, kLogError, kTag, "BSLLoadTIFile failed with error %d (%d ms)", result, ms);
  return result;
}

// For "C:\fw\QP-1-26.txt" the label is "QP-1-26", the prefix "QP", the version 126 (digits 1, 2,
// 6), and the stored label "QP-1.26".
int BSLNameImage(FirmwareImage* image, const char* path) {
  // The file name: after the last separator (Windows paths name files with '\').
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  // The name is cut to 64 bytes before ".txt" is looked for, so an extension beyond that cut stays
  // unfound.
  size_t length = CutUtf8(name, strlen(name), kLabelSize - 1);
  std::string label(name, length);
  // The first ".txt" anywhere in the name, matched case-sensitively, ends the label.
  size_t txt = label.find(".txt");
  if (txt != std::string::npos) label.resize(txt);

  std::string prefix;
  for (char c : label) {
    if (c == ' ' || c == '-' || c == '_') break;
    prefix += text::Upper(c);
  }
  // A prefix longer than 31 characters gets type 0 without a lookup.
  image->instrumentType = prefix.size() <= kPrefixLimit ? LookupShortName(prefix.c_str()) : 0;

  int64_t version = 0;
  size_t from = label.find_first_of(" -");
  if (from != std::string::npos) {
    int digits = 0;
    // Every digit after the first space or dash counts, whatever stands between them, up to eleven
    // digits.
    for (size_t i = from; i < label.size() && digits < kVersionDigits; ++i) {
      if (!IsDigit(label[i])) continue;
      version = version * 10 + (label[i] - '0');
      ++digits;
    }
  }
  // Eleven digits do not fit: a version that cannot be held is no version.
  image->versionNumber = version <= 0x7FFFFFFF ? static_cast<int32_t>(version) : 0;

  // Only the last dash turns into a dot, and only between two digits.
  size_t dash = label.rfind('-');
  if (dash != std::string::npos && dash > 0 && dash + 1 < label.size() && IsDigit(label[dash - 1]) &&
      IsDigit(label[dash + 1]))
    label[dash] = '.';
  snprintf(image->label, sizeof image->label, "%s", label.c_str());
  return 1;
}

int BSLWriteTIFile(HalvBSLHost* host, const char* path) {
  const uint32_t start = HSMilliseconds();
  FILE* f = fopen(path, "wb");
  if (!f) {
    int err = errno;
    LogMessage(host->hostLog, kLogError, kTag, "BSLWriteTIFile got error %d trying to open datafile %s", err, path);
    return -err;
  }
  std::string dump;
  const std::string& t = host->imageText;
  int count = 0;
  // A section header ('@' and five address digits) gets a line of its own; data follows in lines
  // of 32 characters, counted afresh after each header.
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '@') {
      dump.append(t, i, 6);
      dump += '\n';
      // Together with the loop's own step, this skips the five address digits already copied.
      i += 5;
      count = 0;
    } else {
      dump += t[i];
      if (++count == 32) {
        dump += '\n';
        count = 0;
      }
    }
  }
  char line[64];
  // The leading newline ends the last data line; the vectors follow as "@FFE0" and two lines of
  // eight four-digit words.
  snprintf(line, sizeof line, "\n@%X\n", kVectorBase);
  dump += line;
  for (uint32_t i = 0; i < kVectorCount; ++i) {
    snprintf(line, sizeof line, "%04X", host->vectors[i]);
    dump += line;
    if (i % 8 == 7) dump += '\n';
  }
  // A full disk must not pass for a written file.
  errno = 0;
  bool ok = fwrite(dump.data(), 1, dump.size(), f) == dump.size();
  int err = errno;
  // A failing fclose counts only when the write itself succeeded, so the first error is the one
  // reported.
  if (fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (err == 0) err = EIO;
    LogMessage(host->hostLog, kLogError, kTag, "BSLWriteTIFile got error %d trying to write datafile %s", err, path);
    return -err;
  }
  LogMessage(host->hostLog, kLogSummary, kTag, "BSLWriteTIFile wrote file %s (%d ms)", path,
             static_cast<int>(HSMilliseconds() - start));
  return 1;
}
