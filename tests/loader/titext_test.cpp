// TI-Text files into the internal form, naming an image from its file, the dump, and the
// built-in image with its damage test.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/halvlog.h"
#include "loader/bsl_host.h"
#include "loader/builtin_image.h"
#include "instrument/catalogue.h"
#include "loader_fixture.h"

using namespace loadertest;

namespace {

// At 0xFFFE the bytes 74 12 make vectors[15] 0x1274, low byte first, and this section never
// appears in the internal text.
const char kResetVector[] = "@FFFE\n74 12\n";

// A TI-Text file against its internal form. The form is '@', a five-digit hex address, then each
// pair of bytes as one hex word with its bytes swapped. So "0F 12 0E" at 0x1100 gives
// "@01100120FFF0E", with the odd byte padded by FF.
struct ConvertCase {
  const char* name;
  std::string file;
  std::string internal;  // empty: the file is refused with -100
};

// The rows show these rules: a lone hex digit is padded with F ("A" becomes AF), case is kept, and
// CR LF, tabs and commas all separate bytes. Sections from 0xFA00 through 0xFDFE are dropped, text
// after the 'q' is ignored, and a file with nothing left to upload is refused.
std::vector<ConvertCase> ConvertCases() {
  const std::string v = kResetVector;
  return {
      {"spec example", "@1100\n0F 12 0E\n" + v + "q\n", "@01100120FFF0E"},
      {"lower case kept", "@1100\n0f 12 0e\n" + v + "q\n", "@01100120fFF0e"},
      {"odd start", "@1101\n0F 12\n" + v + "q\n", "@01101120F"},
      {"gap", "@1100\n00 01\n@1200\n02 03\n" + v + "q\n", "@011000100@012000302"},
      {"one digit", "@1100\nA\n" + v + "q\n", "@01100FFAF"},
      {"two digits", "@1100\nAB\n" + v + "q\n", "@01100FFAB"},
      {"three digits", "@1100\nAB C\n" + v + "q\n", "@01100CFAB"},
      {"CR LF, tabs and commas", "@1100\r\n0F\t12,0E\r\n" + v + "q\r\n", "@01100120FFF0E"},
      {"many lines", "@1100\n0F\n12\n\n0E\n" + v + "q\n", "@01100120FFF0E"},
      {"loader area skipped up to FDFF", "@1100\n00 11\n@FA00\n01 02\n@FDFE\n05 06\n@FDFF\n03 04\n" + v + "q\n",
       "@011001100@0FDFF0403"},
      {"beyond 16 bits", "@10000\n01 02\n" + v + "q\n", "@100000201"},
      {"20-bit top", "@FFFFE\n01 02\n" + v + "q\n", "@FFFFE0201"},
      {"q ends the text", "@1100\n01 02\n" + v + "q\n@1200\n03 04\n", "@011000201"},
      {"text on the header line", "@1100 main\n01 02\n" + v + "q", "@011000201"},
      {"0x prefix as %x reads it", "@0x1100\n01 02\n" + v + "q", "@011000201"},
      {"lower-case vector address", "@1100\n01 02\n@fffe\n74 12\nq", "@011000201"},
      {"NUL after the end", std::string("@1100\n01 02\n") + v + "q\n" + std::string(1, '\0') + "@1200\n",
       "@011000201"},
      {"empty", "", ""},
      {"leading blank line", "\n@1100\n01 02\n" + v + "q\n", ""},
      {"byte-order mark", "\xEF\xBB\xBF@1100\n01 02\n" + v + "q\n", ""},
      {"no q", "@1100\n01 02\n" + v, ""},
      {"capital Q is no end", "@1100\n01 02\n" + v + "Q\n", ""},
      {"NUL before the q", std::string("@1100\n01 02\n") + v + std::string(1, '\0') + "q\n", ""},
      {"address without digits", "@xyz\n01 02\n" + v + "q\n", ""},
      {"empty header", "@1100\n01 02\n" + v + "@q\n", ""},
      {"header without line end", "@1100\n01 02\n" + v + "@1200 03 04q\n", ""},
      {"partial vector word", "@1100\n01 02\n@FFFE\n74\nq\n", ""},
      {"more vector words than vectors", "@1100\n01 02\n@FFFC\n00 11 74 12 00 00\nq\n", ""},
      {"no vector section", "@1100\n01 02\nq\n", ""},
      {"odd vector start", "@1100\n01 02\n@FFE1\n00 11\nq\n", ""},
      {"address beyond 20 bits", "@100000\n01 02\n" + v + "q\n", ""},
      {"data running past 20 bits", "@FFFFF\n01 02 03\n" + v + "q\n", ""},
      {"negative address", "@-10\n01 02\n" + v + "q\n", ""},
      {"nothing to upload", v + "q\n", ""},
      {"only the loader area", "@FA00\n01 02\n" + v + "q\n", ""},
  };
}

// Every row starts from a previous image, so a refusal can be seen to leave its text, length and
// vectors alone; a conversion replaces all three, and vectors it does not write read 0xFFFF.
TEST(TITextToImage, EdgeCases) {
  for (const auto& c : ConvertCases()) {
    SCOPED_TRACE(c.name);
    FirmwareImage image;
    image.imageText = "@01234ABCD";  // a previous image
    image.imageLength = 10;
    for (auto& w : image.vectors) w = 0x1234;
    int r = TITextToImage(c.file.data(), c.file.size(), &image);
    if (c.internal.empty()) {
      EXPECT_EQ(r, -100);
      EXPECT_EQ(image.imageText, "@01234ABCD");
      EXPECT_EQ(image.imageLength, 10u);
      EXPECT_EQ(image.vectors[15], 0x1234u);
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(image.imageText, c.internal);
      EXPECT_EQ(image.imageLength, c.internal.size());
      EXPECT_EQ(image.vectors[15], 0x1274u);
      EXPECT_EQ(image.vectors[0], 0xFFFFu);
    }
  }
}

// A vector section fills from index (address - 0xFFE0) / 2. For 0xFFFC that is 14, so 00 11 there
// sets vectors[14] to 0x1100 and leaves 0 to 13 unset.
TEST(TITextToImage, VectorSectionFillsFromItsIndex) {
  std::string file = "@1100\n01 02\n@FFFC\n00 11 74 12\nq\n";
  FirmwareImage image;
  ASSERT_EQ(TITextToImage(file.data(), file.size(), &image), 1);
  for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(image.vectors[i], 0xFFFFu) << i;
  EXPECT_EQ(image.vectors[14], 0x1100u);
  EXPECT_EQ(image.vectors[15], 0x1274u);
  // A full table from 0xFFE0 sets each vector i to 0x1100 + 2i, up to vectors[14] = 0x111C.
  file = "@1100\n01 02\n@FFE0\n" + std::string("00 11 ") + "02 11 04 11 06 11 08 11 0A 11 0C 11 0E 11 "
         "10 11 12 11 14 11 16 11 18 11 1A 11 1C 11 74 12\nq";
  ASSERT_EQ(TITextToImage(file.data(), file.size(), &image), 1);
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(image.vectors[i], 0x1100u + 2 * i) << i;
  EXPECT_EQ(image.vectors[15], 0x1274u);
}

// With a second argument of 0, any byte at or above 0x10000 fails with -11; "@0FFFE02010403"
// writes 0xFFFE to 0x10001. With 1 both images pass, and text that does not start with '@' fails
// either way.
TEST(TITextToImage, WidthCheckOfTheInternalForm) {
  FirmwareImage image;
  image.imageText = "@0FFFE0201";
  EXPECT_EQ(ImageFitsAddressWidth(&image, 0), 1);
  image.imageText = "@0FFFE02010403";  // runs over 0xFFFF
  EXPECT_EQ(ImageFitsAddressWidth(&image, 0), -11);
  EXPECT_EQ(ImageFitsAddressWidth(&image, 1), 1);
  image.imageText = "@011000201@100000201";
  EXPECT_EQ(ImageFitsAddressWidth(&image, 0), -11);
  EXPECT_EQ(ImageFitsAddressWidth(&image, 1), 1);
  image.imageText = "0201";
  EXPECT_EQ(ImageFitsAddressWidth(&image, 1), -11);
}

// A file path against the label, instrument type and version that BSLNameImage should take from
// it.
struct NameCase {
  const char* path;
  const char* label;
  int type;
  int32_t version;
};

// The folder is dropped, and so is everything from a lower-case ".txt" on, while ".TXT" stays. The
// prefix picks the type, and the digits after it make the version: "QP-1-26 (copy 2)" gives 1262,
// "QP_1_26" gives 0. Labels are cut to 64 bytes.
TEST(BSLNameImage, LabelTypeAndVersionFromTheFileName) {
  const std::string longName = std::string(70, 'Q') + ".txt";
  // A two-byte character follows 63 letters, and a cut at 64 bytes would split it, so the label
  // stops at 63.
  const std::string utf8Name = std::string(63, 'a') + "\xC3\xA9" + ".txt";
  const std::string cut64(64, 'Q');
  const std::string cut63(63, 'a');
  const NameCase cases[] = {
      {"C:\\fw\\QP-1-26.txt", "QP-1.26", 7, 126},
      {"qp 1.27 beta.txt", "qp 1.27 beta", 7, 127},
      {"/home/user/QP-1-26.txt", "QP-1.26", 7, 126},
      {"/home/user/QP_1_26.txt", "QP_1_26", 7, 0},
      {"QP-1-26 (copy 2).txt", "QP-1.26 (copy 2)", 7, 1262},
      {"TAV3N-KR-1-00.txt", "TAV3N-KR-1.00", 0, 100},
      {"VS4QLS-2-05.TXT", "VS4QLS-2.05.TXT", 22, 205},
      {"VS4-2-05.txt", "VS4-2.05", 15, 205},
      {"firmware.txt", "firmware", 0, 0},
      {"QP 1.26.txt.bak", "QP 1.26", 7, 126},
      {"/dir.txt/QP-1-26", "QP-1.26", 7, 126},
      {"QP-x-26.txt", "QP-x-26", 7, 26},
      // Eleven digits do not fit a version number.
      {"QP-1-26-20240501.txt", "QP-1-26.20240501", 7, 0},
      {longName.c_str(), cut64.c_str(), 0, 0},
      {utf8Name.c_str(), cut63.c_str(), 0, 0},
  };
  for (const auto& c : cases) {
    FirmwareImage image;
    // Both fields are set to 99, so rows that expect 0 show the fields were overwritten.
    image.instrumentType = 99;
    image.versionNumber = 99;
    EXPECT_EQ(BSLNameImage(&image, c.path), 1);
    EXPECT_STREQ(image.label, c.label) << c.path;
    EXPECT_EQ(image.instrumentType, c.type) << c.path;
    EXPECT_EQ(image.versionNumber, c.version) << c.path;
  }
}

// ---- Loading files and the dump, on a host ----

class ImageFileTest : public ::testing::Test {
 protected:
  // Unlike LoaderFixture, there is no pseudo-terminal and no check of the construction status; the
  // old log is removed so each test reads only its own lines.
  void SetUp() override {
    logPath = TempPath(".log");
    std::remove(logPath.c_str());
    log = std::make_unique<HalvLog>(logPath.c_str(), 40, true);
    host = std::make_unique<HalvBSLHost>(log.get());
  }
  std::unique_ptr<HalvLog> log;
  std::unique_ptr<HalvBSLHost> host;
  std::string logPath;
};

// The vector section at 0xFFFC fills vectors 14 and 15, and the name "QP-1-27" gives the label
// "QP-1.27", type 7 and version 127.
TEST_F(ImageFileTest, LoadReplacesTheWholeImageAndAFailureKeepsIt) {
  const std::string path = ::testing::TempDir() + "QP-1-27.txt";
  ASSERT_TRUE(WriteFile(path, "@1100\n0F 12 0E\n@FFFC\n00 11 74 12\nq\n"));
  ASSERT_EQ(BSLLoadTIFile(host.get(), path.c_str()), 1);
  EXPECT_EQ(host->imageText, "@01100120FFF0E");
  EXPECT_EQ(host->imageLength, 14u);
  EXPECT_STREQ(host->label, "QP-1.27");
  EXPECT_EQ(host->instrumentType, 7);
  EXPECT_EQ(host->versionNumber, 127);
  EXPECT_EQ(host->vectors[14], 0x1100u);
  EXPECT_EQ(host->vectors[4], 0xFFFFu);  // the built-in image's 0x11BC is gone
  EXPECT_NE(ReadFile(logPath).find("BSLLoadTIFile loaded file " + path), std::string::npos);

  // A file without a vector section is refused with -100, and everything loaded before stays, down
  // to the label taken from the earlier name.
  const std::string bad = ::testing::TempDir() + "LM-9-99.txt";
  ASSERT_TRUE(WriteFile(bad, "@1100\n0F 12 0E\nq\n"));  // no vectors
  EXPECT_EQ(BSLLoadTIFile(host.get(), bad.c_str()), -100);
  EXPECT_EQ(host->imageText, "@01100120FFF0E");
  EXPECT_STREQ(host->label, "QP-1.27");
  EXPECT_EQ(host->instrumentType, 7);
  EXPECT_EQ(host->versionNumber, 127);
  EXPECT_EQ(host->vectors[14], 0x1100u);
  EXPECT_NE(ReadFile(logPath).find("BSLLoadTIFile: file " + bad + " is not a valid TI-Text file"), std::string::npos);
}

TEST_F(ImageFileTest, LoadErrorsOfTheFile) {
  const std::string missing = ::testing::TempDir() + "no-such-firmware.txt";
  // A missing file returns -ENOENT, and the log shows errno 2.
  EXPECT_EQ(BSLLoadTIFile(host.get(), missing.c_str()), -ENOENT);
  EXPECT_NE(ReadFile(logPath).find("BSLLoadTIFile got error 2 trying to open datafile " + missing), std::string::npos);
  // A folder opens but cannot be read.
  EXPECT_EQ(BSLLoadTIFile(host.get(), ::testing::TempDir().c_str()), -16);
  EXPECT_NE(ReadFile(logPath).find("BSLLoadTIFile failed with error -16"), std::string::npos);
  // After both failures the host still holds the built-in image.
  EXPECT_STREQ(host->label, kBuiltinImageLabel);
  EXPECT_EQ(host->imageLength, kBuiltinImageLength);
}

// The dump back into text and vectors: header and data lines, "@FFE0", two vector lines.
bool ReadDump(const std::string& dump, std::string* text, uint32_t vectors[16]) {
  // The last "\n@FFE0\n" splits the dump; everything before it, with its line breaks dropped, must
  // equal the internal text.
  size_t tail = dump.rfind("\n@FFE0\n");
  if (tail == std::string::npos) return false;
  text->clear();
  for (size_t i = 0; i < tail; ++i)
    if (dump[i] != '\n') *text += dump[i];
  std::string v = dump.substr(tail + 7);
  // The tail must be exactly two lines of 32 hex digits each, eight vectors per line.
  if (v.size() != 2 * (32 + 1) || v[32] != '\n' || v[65] != '\n') return false;
  // The later line break is removed first, so index 32 still points at the earlier one.
  v.erase(65, 1);
  v.erase(32, 1);
  // Each vector is four hex digits, read in table order.
  for (int i = 0; i < 16; ++i) vectors[i] = static_cast<uint32_t>(strtoul(v.substr(4 * i, 4).c_str(), nullptr, 16));
  return true;
}

TEST_F(ImageFileTest, DumpLinesAndSectionHeaders) {
  // There are 40 digits after the header and data lines hold 32, so the dump breaks after 32 and
  // the next header follows the last 8 digits on the same line.
  host->imageText = "@01100" + std::string(40, 'A') + "@012000102";
  host->imageLength = static_cast<uint32_t>(host->imageText.size());
  const std::string path = TempPath(".dump");
  ASSERT_EQ(BSLWriteTIFile(host.get(), path.c_str()), 1);
  // The vector lines come from the host's built-in vectors, such as 0x11BC at index 4.
  EXPECT_EQ(ReadFile(path), "@01100\n" + std::string(32, 'A') + "\n" + std::string(8, 'A') +
                                "@01200\n0102\n@FFE0\nFFFFFFFFFFFFFFFF11BCFFFFFFFFFFFF\n"
                                "FFFF1250FFFFFFFFFFFF1100FFFF1274\n");
  EXPECT_NE(ReadFile(logPath).find("BSLWriteTIFile wrote file " + path), std::string::npos);
}

TEST_F(ImageFileTest, DumpOfTheBuiltInImageReadsBackTheSame) {
  const std::string path = TempPath(".dump");
  ASSERT_EQ(BSLWriteTIFile(host.get(), path.c_str()), 1);
  const std::string dump = ReadFile(path);
  std::string text;
  uint32_t vectors[16];
  ASSERT_TRUE(ReadDump(dump, &text, vectors));
  EXPECT_EQ(text, host->imageText);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(vectors[i], host->vectors[i]) << i;
#if HALV_FIRMWARE_IS_PLACEHOLDER
  // The last section's digits fill whole lines: an empty line comes before the vector header.
  const std::string end = "\n\n@FFE0\nFFFFFFFFFFFFFFFF11BCFFFFFFFFFFFF\nFFFF1250FFFFFFFFFFFF1100FFFF1274\n";
  // Guards the substr below against a dump shorter than the expected tail.
  ASSERT_GT(dump.size(), end.size());
  EXPECT_EQ(dump.substr(dump.size() - end.size()), end);
#endif
}

TEST_F(ImageFileTest, DumpReportsFilesThatCannotBeWritten) {
  const std::string nowhere = ::testing::TempDir() + "no-such-folder/dump.txt";
  // A path into a missing folder fails at the open with -ENOENT.
  EXPECT_EQ(BSLWriteTIFile(host.get(), nowhere.c_str()), -ENOENT);
  EXPECT_NE(ReadFile(logPath).find("BSLWriteTIFile got error 2 trying to open datafile " + nowhere), std::string::npos);
  // A full disk is a failure, not a written file.
  if (FILE* full = fopen("/dev/full", "wb")) {
    fclose(full);
    EXPECT_EQ(BSLWriteTIFile(host.get(), "/dev/full"), -ENOSPC);
    EXPECT_NE(ReadFile(logPath).find("BSLWriteTIFile got error 28 trying to write datafile /dev/full"),
              std::string::npos);
  }
}

// ---- The built-in image ----

TEST(BuiltinImage, InstalledByTheHostFromTheBuildsFile) {
  // A null log still gives a host with status 0 that holds the built-in image, with version 0.
  HalvBSLHost host(nullptr);
  EXPECT_EQ(host.constructionStatus, 0);
  EXPECT_STREQ(host.label, "QP 1.26");
  EXPECT_EQ(host.instrumentType, 7);
  EXPECT_EQ(host.versionNumber, 0);
  EXPECT_EQ(host.imageLength, kBuiltinImageLength);
  EXPECT_EQ(host.imageText.size(), kBuiltinImageLength);
  // The character sum over the text must match the figure the build recorded.
  EXPECT_EQ(ImageCharacterSum(host.imageText.data(), host.imageText.size()), kBuiltinImageSum);
  // The generated source matches what the reader makes of the file today.
  const std::string file = ReadFile(HALV_FIRMWARE_TXT);
  FirmwareImage fromFile;
  ASSERT_EQ(TITextToImage(file.data(), file.size(), &fromFile), 1);
  EXPECT_EQ(fromFile.imageText, host.imageText);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(fromFile.vectors[i], host.vectors[i]) << i;
}

#if HALV_FIRMWARE_IS_PLACEHOLDER
TEST(BuiltinImage, PlaceholderHasTheFiguresOfTheBuildsImage) {
  // Fixed figures of the placeholder image: its length, its character sum and its vectors.
  EXPECT_EQ(kBuiltinImageLength, 116796u);
  EXPECT_EQ(kBuiltinImageSum, 6403548);
  const uint32_t expected[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x11BC, 0xFFFF, 0xFFFF, 0xFFFF,
                                 0xFFFF, 0x1250, 0xFFFF, 0xFFFF, 0xFFFF, 0x1100, 0xFFFF, 0x1274};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kBuiltinImageVectors[i], expected[i]) << i;
  HalvBSLHost host(nullptr);
  // Every section lies in the type-7 main flash.
  InstrumentInfo info{};
  FillInstrumentInfo(7, 999, &info);
  const std::string& t = host.imageText;
  size_t sections = 0;
  // Each section is '@', five address digits, then two digits per byte up to the next '@'.
  // "@011000201" spans 10 characters, so it holds (10 - 6) / 2 = 2 bytes.
  for (size_t i = 0; i < t.size();) {
    ASSERT_EQ(t[i], '@');
    uint32_t address = static_cast<uint32_t>(strtoul(t.substr(i + 1, 5).c_str(), nullptr, 16));
    size_t j = t.find('@', i + 1);
    if (j == std::string::npos) j = t.size();
    uint32_t bytes = static_cast<uint32_t>((j - i - 6) / 2);
    EXPECT_GE(address, info.flashStart);
    // The section's last byte, address + bytes - 1, must not pass flashEnd.
    EXPECT_LE(address + bytes - 1, info.flashEnd);
    ++sections;
    i = j;
  }
  EXPECT_EQ(sections, 2u);
}

TEST(BuiltinImage, PlaceholderIsReproducibleFromItsScript) {
  // Skipped where python3 cannot be found.
  if (system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  const std::string out = TempPath(".txt");
  // The script writes into a temporary file, and its output must match the build's firmware file
  // byte for byte.
  const std::string cmd = std::string("python3 '") + HALV_PLACEHOLDER_SCRIPT + "' '" + out + "' >/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(ReadFile(out), ReadFile(HALV_FIRMWARE_TXT));
}
#endif

TEST(BuiltinImage, DamagedTextIsFound) {
  std::string text(kBuiltinImageText, kBuiltinImageSize);
  HalvBSLHost host(nullptr);
  // Installing the raw text with the recorded length, sum and vectors returns 0 when nothing is
  // changed.
  ASSERT_EQ(BSLInstallImage(&host, text.data(), text.size(), kBuiltinImageLength, kBuiltinImageSum,
                            kBuiltinImageVectors),
            0);
  std::string changed = text;
  // Swaps the middle character between '0' and '1', so it changes whatever it was.
  changed[changed.size() / 2] = changed[changed.size() / 2] == '0' ? '1' : '0';
  EXPECT_EQ(BSLInstallImage(&host, changed.data(), changed.size(), kBuiltinImageLength, kBuiltinImageSum,
                            kBuiltinImageVectors),
            -101);
  // The same text cut four characters short is also refused.
  EXPECT_EQ(BSLInstallImage(&host, text.data(), text.size() - 4, kBuiltinImageLength, kBuiltinImageSum,
                            kBuiltinImageVectors),
            -101);
  std::string withNul = text;
  // So is the text with a NUL placed inside it.
  withNul[100] = '\0';
  EXPECT_EQ(BSLInstallImage(&host, withNul.data(), withNul.size(), kBuiltinImageLength, kBuiltinImageSum,
                            kBuiltinImageVectors),
            -101);
  // After the three refusals with -101, the host still has its label and type.
  EXPECT_STREQ(host.label, "QP 1.26");
  EXPECT_EQ(host.instrumentType, 7);
}

}  // namespace
