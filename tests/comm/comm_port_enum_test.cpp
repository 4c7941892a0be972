// The comm-port list from a fake sysfs tree and device folder with real pseudo-terminals.
#include "comm/comm_port_enum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/codes.h"
#include "fake_device_tree.h"

namespace {

using faketree::DeviceTree;
using faketree::LockForm;
using faketree::UsbFacts;

// Expected form of one listed port. A case gives only the fields it needs and the rest keep these
// defaults, so {"ttyUSB4", "...", 0, 0, 1} means not busy, a cable adapter and not a radio modem:
// both "not" flags read 0 when the port is one.
struct Listed {
  std::string name;
  std::string description;
  uint8_t busy = 0;
  uint8_t notCableAdapter = 1;
  uint8_t notRadioModem = 1;
};

// One parameterised case, run on a fresh tree. The return value is checked against result and the
// count against expected separately, because they differ in some cases: the forced search below
// returns 1 while listing four ports.
struct EnumCase {
  const char* what;
  std::function<void(DeviceTree&)> build;
  uint8_t forceAll;
  int result;
  std::vector<Listed> expected;
};

// USB facts with only the product string set; every other field keeps its default.
UsbFacts Product(const std::string& productName) {
  UsbFacts f;
  f.productName = productName;
  return f;
}

// Facts with the maker's vendor id and, by default, product id 8414. The cases show that only this
// id, with a serial starting HALVORN_LNK in either case, makes a cable adapter. "halvorn_lnk[a1]"
// is listed as "Halvorn LNK [A1]".
UsbFacts Adapter(const std::string& serial, const std::string& pid = "8414") {
  UsbFacts f;
  f.vendor = "1b2a";
  f.product = pid;
  f.serial = serial;
  f.productName = "Halvorn USB Cable";
  return f;
}

// Builds a name of exactly length characters: "ttyX", x's, then "1". For example, Name(63) is 4 +
// 58 + 1 characters. The length must be at least 5, or the unsigned count wraps.
std::string Name(size_t length) {
  std::string n = "ttyX";
  n.append(length - n.size() - 1, 'x');
  return n + "1";
}

// Each case lists its ports in the order CommPortEnum must give them.
const EnumCase kCases[] = {
    {"sorted by family, then by number",
     [](DeviceTree& t) {
       // Added out of order. The expected list puts the USB family first, then ACM, then S, each
       // sorted by number, so 3, 7, 12 rather than the text order 12, 3, 7.
       t.AddUsb("ttyUSB7", {});
       t.AddUart("ttyS0", 4);
       t.AddUsb("ttyUSB12", {});
       UsbFacts acm;
       acm.acm = true;
       t.AddUsb("ttyACM0", acm);
       t.AddUsb("ttyUSB3", {});
     },
     0,
     5,
     {{"ttyUSB3", "ttyUSB3 Communications Port"},
      {"ttyUSB7", "ttyUSB7 Communications Port"},
      {"ttyUSB12", "ttyUSB12 Communications Port"},
      {"ttyACM0", "ttyACM0 Communications Port"},
      {"ttyS0", "ttyS0 Communications Port"}}},
    {"the USB product string names the port; the manufacturer when there is no product",
     [](DeviceTree& t) {
       // A product string names the port; the next port has only a manufacturer, which is used
       // instead.
       t.AddUsb("ttyUSB5", Product("USB Serial Port"));
       UsbFacts m;
       m.manufacturer = "Some Maker";
       m.acm = true;
       t.AddUsb("ttyACM2", m);
     },
     0,
     2,
     {{"ttyUSB5", "ttyUSB5 USB Serial Port"}, {"ttyACM2", "ttyACM2 Some Maker"}}},
    {"the maker's cable adapter with a bracketed serial part",
     [](DeviceTree& t) { t.AddUsb("ttyUSB4", Adapter("halvorn_lnk[a1]")); },
     0,
     1,
     {{"ttyUSB4", "ttyUSB4 Halvorn LNK [A1]", 0, 0, 1}}},
    {"the cable adapter without a bracket",
     [](DeviceTree& t) { t.AddUsb("ttyUSB4", Adapter("HALVORN_LNK")); },
     0,
     1,
     {{"ttyUSB4", "ttyUSB4 Halvorn LNK", 0, 0, 1}}},
    {"the maker's product string alone, or with another product id, is no cable adapter",
     [](DeviceTree& t) {
       // Maker's vendor and product id, but the serial lacks the adapter's prefix; the next port
       // has the prefix but product id 6001. Both keep their product string and stay flagged as
       // not adapters.
       t.AddUsb("ttyUSB1", Adapter("XYZ"));
       t.AddUsb("ttyUSB2", Adapter("HALVORN_LNK[B2]", "6001"));
     },
     0,
     2,
     {{"ttyUSB1", "ttyUSB1 Halvorn USB Cable"}, {"ttyUSB2", "ttyUSB2 Halvorn USB Cable"}}},
    {"radio modems are renamed, busy or not",
     [](DeviceTree& t) {
       // Held yet renamed without a "(busy)" note: the expected entry has busy 1 but plain text,
       // and notRadioModem 0.
       t.AddUsb("ttyUSB6", Product("Digi PKG-U"));
       t.Hold("ttyUSB6");
       t.AddUsb("ttyUSB8", Product("MaxStream PKG-U Modem"));
     },
     0,
     2,
     {{"ttyUSB6", "ttyUSB6 Halvorn USB Qx2", 1, 1, 0},
      {"ttyUSB8", "ttyUSB8 Halvorn USB Qx2", 0, 1, 0}}},
    {"recognition compares with case",
     [](DeviceTree& t) { t.AddUsb("ttyUSB6", Product("digi pkg-u")); },
     0,
     1,
     {{"ttyUSB6", "ttyUSB6 digi pkg-u"}}},
    {"a port another process holds is listed busy, the others are free",
     [](DeviceTree& t) {
       // Three ways a port may be held elsewhere follow: by another process, by another opener,
       // and by an opener with no lock at all. Each must set busy and add the note.
       t.AddUsb("ttyUSB0", Product("USB Serial Port"));
       t.AddUsb("ttyUSB1", Product("USB Serial Port"));
       t.HoldInOtherProcess("ttyUSB0");
     },
     0,
     2,
     {{"ttyUSB0", "ttyUSB0 USB Serial Port (busy)", 1}, {"ttyUSB1", "ttyUSB1 USB Serial Port"}}},
    {"a port another opener holds is listed busy",
     [](DeviceTree& t) {
       t.AddUsb("ttyUSB0", Product("USB Serial Port"));
       t.AddUsb("ttyUSB1", Product("USB Serial Port"));
       t.Hold("ttyUSB1");
     },
     0,
     2,
     {{"ttyUSB0", "ttyUSB0 USB Serial Port"}, {"ttyUSB1", "ttyUSB1 USB Serial Port (busy)", 1}}},
    {"a port another process has open without any lock is listed busy",
     [](DeviceTree& t) {
       t.AddUsb("ttyUSB0", Product("USB Serial Port"));
       t.AddUsb("ttyUSB1", Product("USB Serial Port"));
       t.HoldPlainInOtherProcess("ttyUSB1");
     },
     0,
     2,
     {{"ttyUSB0", "ttyUSB0 USB Serial Port"}, {"ttyUSB1", "ttyUSB1 USB Serial Port (busy)", 1}}},
    {"a process at the far end (the pty's master and a spare slave) does not make a port busy",
     [](DeviceTree& t) {
       // Only the far end of the pseudo-terminal is open elsewhere; the port must stay free.
       t.AddUsb("ttyUSB0", Product("USB Serial Port"));
       t.HoldAsPeerInOtherProcess("ttyUSB0");
     },
     0,
     1,
     {{"ttyUSB0", "ttyUSB0 USB Serial Port"}}},
    {"a live lock file in any form marks the port busy, a stale one does not",
     [](DeviceTree& t) {
       // Ports 0 to 2 get live locks in three forms, 3 and 4 get locks of a dead pid, and 5 gets
       // none. Only the first three are busy.
       for (int n = 0; n < 6; ++n) t.AddUsb("ttyUSB" + std::to_string(n), {});
       const pid_t live = t.LiveOtherProcess();
       const pid_t dead = faketree::DeadPid();
       t.WriteLock("ttyUSB0", live, LockForm::kAscii);
       t.WriteLock("ttyUSB1", live, LockForm::kAsciiBare);
       t.WriteLock("ttyUSB2", live, LockForm::kBinary);
       t.WriteLock("ttyUSB3", dead, LockForm::kAscii);
       t.WriteLock("ttyUSB4", dead, LockForm::kBinary);
     },
     0,
     6,
     {{"ttyUSB0", "ttyUSB0 Communications Port (busy)", 1},
      {"ttyUSB1", "ttyUSB1 Communications Port (busy)", 1},
      {"ttyUSB2", "ttyUSB2 Communications Port (busy)", 1},
      {"ttyUSB3", "ttyUSB3 Communications Port"},
      {"ttyUSB4", "ttyUSB4 Communications Port"},
      {"ttyUSB5", "ttyUSB5 Communications Port"}}},
    {"the lock file may name the pseudo-terminal behind the node",
     [](DeviceTree& t) {
       t.AddUsb("ttyUSB0", {});
       const std::string pty = t.Pty("ttyUSB0");
       // The lock is named after the part of the pty's path after the last '/', not after ttyUSB0,
       // and must still mark ttyUSB0 busy.
       t.WriteLock(pty.substr(pty.rfind('/') + 1), t.LiveOtherProcess(), LockForm::kAscii);
     },
     0,
     1,
     {{"ttyUSB0", "ttyUSB0 Communications Port (busy)", 1}}},
    {"virtual terminals, legacy UARTs and names that are no port names are skipped",
     [](DeviceTree& t) {
       // Of all these, only ttyS2 is expected in the list.
       t.AddVirtual("tty0");
       t.AddVirtual("console");
       t.AddVirtual("ptmx");
       t.AddUart("ttyS1", 0);
       t.AddUart("ttyS2", 4);
       t.AddUsb("ttyFOO", {});
       t.AddUsb("ttyUSB", {});
       t.AddUsb("ttyUSB1x", {}, false);
     },
     0,
     1,
     {{"ttyS2", "ttyS2 Communications Port"}}},
    {"a name of 64 characters is refused, one of 63 is listed whole",
     [](DeviceTree& t) {
       // A 64-character name is refused. The 63-character one fills the whole description, so no
       // product text fits after it.
       t.AddUsb(Name(64), {}, false);
       t.AddUsb(Name(63), {});
     },
     0,
     1,
     {{Name(63), Name(63).substr(0, 63)}}},
    {"without a device list the usual names are probed: free, held, dangling",
     [](DeviceTree& t) {
       // With no device list the enumerator probes names. The held node is busy and the dangling
       // one is absent, and the return value is 1 although three ports are listed.
       t.RemoveTtyClass();
       t.AddNode("ttyUSB0");
       t.AddNode("ttyUSB1");
       t.Hold("ttyUSB1");
       t.AddDanglingNode("ttyUSB2");
       t.AddNode("ttyS3");
     },
     0,
     1,
     {{"ttyUSB0", "ttyUSB0 Communications Port"},
      {"ttyUSB1", "ttyUSB1 Communications Port (busy)", 1},
      {"ttyS3", "ttyS3 Communications Port"}}},
    {"the forced search appends what the list lacks after the sorted ports",
     [](DeviceTree& t) {
       // The sorted list holds only ttyUSB3. The forced search appends the bare nodes after it in
       // the order USB0, USB4, ACM1, rather than sorting them in.
       t.AddUsb("ttyUSB3", Product("USB Serial Port"));
       t.AddNode("ttyUSB0");
       t.AddNode("ttyUSB4");
       t.Hold("ttyUSB4");
       t.AddNode("ttyACM1");
     },
     1,
     1,
     {{"ttyUSB3", "ttyUSB3 USB Serial Port"},
      {"ttyUSB0", "ttyUSB0 Communications Port"},
      {"ttyUSB4", "ttyUSB4 Communications Port (busy)", 1},
      {"ttyACM1", "ttyACM1 Communications Port"}}},
    {"the forced search finds holders without a lock and lock files",
     [](DeviceTree& t) {
       t.AddNode("ttyUSB0");
       t.AddNode("ttyUSB1");
       t.AddNode("ttyACM2");
       t.HoldPlainInOtherProcess("ttyUSB1");
       t.WriteLock("ttyACM2", t.LiveOtherProcess(), LockForm::kAscii);
     },
     1,
     1,
     {{"ttyUSB0", "ttyUSB0 Communications Port"},
      {"ttyUSB1", "ttyUSB1 Communications Port (busy)", 1},
      {"ttyACM2", "ttyACM2 Communications Port (busy)", 1}}},
    {"the forced search counts a lock file without a pid and one named from the pty's path",
     [](DeviceTree& t) {
       t.AddNode("ttyUSB0");
       t.AddNode("ttyUSB1");
       t.AddNode("ttyUSB2");
       // Creates an empty lock file, with no pid inside, which the forced search must still count
       // as busy.
       std::ofstream(t.Lock() + "/LCK..ttyUSB0");
       const std::string pty = t.Pty("ttyUSB1");
       // The lock name carries a "pts_" prefix before the pty's own name.
       t.WriteLock("pts_" + pty.substr(pty.rfind('/') + 1), t.LiveOtherProcess(),
                   LockForm::kAscii);
     },
     1,
     1,
     {{"ttyUSB0", "ttyUSB0 Communications Port (busy)", 1},
      {"ttyUSB1", "ttyUSB1 Communications Port (busy)", 1},
      {"ttyUSB2", "ttyUSB2 Communications Port"}}},
    {"without the forced search, nodes without a device are not listed",
     [](DeviceTree& t) {
       // ttyUSB0 exists only as a node, so without forceAll it is not listed.
       t.AddUsb("ttyUSB3", {});
       t.AddNode("ttyUSB0");
     },
     0,
     1,
     {{"ttyUSB3", "ttyUSB3 Communications Port"}}},
    {"nothing present", [](DeviceTree&) {}, 0, 0, {}},
};

// Lets gtest print a case by its description instead of a byte dump.
void PrintTo(const EnumCase& c, std::ostream* os) { *os << c.what; }

class CommPortEnumTest : public testing::TestWithParam<EnumCase> {};

TEST_P(CommPortEnumTest, ListsPorts) {
  const EnumCase& c = GetParam();
  DeviceTree tree;
  c.build(tree);
  // Every byte starts as 0x55, so the final loop proves that unused entries were actually cleared
  // rather than left as they were.
  CommPortEntry entries[16];
  memset(entries, 0x55, sizeof entries);
  // On input this is the capacity; on return, the number listed.
  int32_t count = 16;
  EXPECT_EQ(CommPortEnum(nullptr, entries, &count, c.forceAll), c.result);
  // ASSERT rather than EXPECT, so the loop never indexes past the expected list.
  ASSERT_EQ(count, static_cast<int32_t>(c.expected.size()));
  for (int32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const Listed& e = c.expected[i];
    EXPECT_EQ(entries[i].portName, e.name);
    EXPECT_EQ(entries[i].description, e.description);
    EXPECT_EQ(entries[i].busy, e.busy);
    EXPECT_EQ(entries[i].notCableAdapter, e.notCableAdapter);
    EXPECT_EQ(entries[i].notRadioModem, e.notRadioModem);
  }
  // Entries past count must start with an empty name.
  for (int32_t i = count; i < 16; ++i) EXPECT_EQ(entries[i].portName[0], '\0') << "cleared";
}

// Tests are named by index, because the case descriptions contain spaces, which test names may
// not.
INSTANTIATE_TEST_SUITE_P(Trees, CommPortEnumTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EnumCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

// A zero capacity gives kOutOfRange, and a missing count or array gives kMissingArgument. count
// and the 0x55 fill stay unchanged.
TEST(CommPortEnumArguments, RefusedBeforeAnythingIsTouched) {
  DeviceTree tree;
  tree.AddUsb("ttyUSB0", {});
  CommPortEntry entries[2];
  memset(entries, 0x55, sizeof entries);
  int32_t count = 0;
  EXPECT_EQ(CommPortEnum(nullptr, entries, &count, 0), halv::kOutOfRange);
  EXPECT_EQ(CommPortEnum(nullptr, entries, nullptr, 0), halv::kMissingArgument);
  count = 2;
  EXPECT_EQ(CommPortEnum(nullptr, nullptr, &count, 0), halv::kMissingArgument);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(static_cast<unsigned char>(entries[0].portName[0]), 0x55);
}

// Twenty ports are added in descending order into a capacity of 16. The result holds ttyUSB0 to
// ttyUSB15, so sorting happens before the cut.
TEST(CommPortEnumCapacity, KeepsTheFirstInSortedOrderWhenMorePortsArePresent) {
  DeviceTree tree;
  for (int n = 19; n >= 0; --n) tree.AddUsb("ttyUSB" + std::to_string(n), {});
  CommPortEntry entries[16];
  int32_t count = 16;
  EXPECT_EQ(CommPortEnum(nullptr, entries, &count, 1), 16);
  ASSERT_EQ(count, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(entries[i].portName, "ttyUSB" + std::to_string(i));
}

TEST(CommPortEnumText, DeviceStringsAreBoundedOnCharacterBoundariesAndPrintable) {
  DeviceTree tree;
  // The literal is split so that the A after \x01 is not read as a further hex digit of that
  // escape.
  std::string product =
      "Serial\x01"
      "Adapter ";
  while (product.size() < 100) product += "\xc3\xa9";  // é
  tree.AddUsb("ttyUSB0", Product(product));
  CommPortEntry entries[16];
  int32_t count = 16;
  ASSERT_EQ(CommPortEnum(nullptr, entries, &count, 0), 1);
  const std::string d = entries[0].description;
  EXPECT_LE(d.size(), 63u);
  // The control byte comes back as '?'.
  EXPECT_EQ(d.rfind("ttyUSB0 Serial?Adapter ", 0), 0u) << d;
  // Every 2-byte character is whole: the tail after the ASCII part has an even length.
  EXPECT_EQ((d.size() - strlen("ttyUSB0 Serial?Adapter ")) % 2, 0u);
  // No byte below 0x20 is left in the text.
  for (char ch : d) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20);
}

// "ttyUSB0 " plus 60 A's is already 68 bytes. The 63-byte cut removes the whole note, yet the busy
// flag is still set.
TEST(CommPortEnumText, BusyNoteIsCutWithinTheField) {
  DeviceTree tree;
  tree.AddUsb("ttyUSB0", Product(std::string(60, 'A')));
  tree.Hold("ttyUSB0");
  CommPortEntry entries[16];
  int32_t count = 16;
  ASSERT_EQ(CommPortEnum(nullptr, entries, &count, 0), 1);
  EXPECT_EQ(std::string(entries[0].description),
            ("ttyUSB0 " + std::string(60, 'A') + " (busy)").substr(0, 63));
  EXPECT_EQ(entries[0].busy, 1);
}

// The messages name a port by its text without the note, also when the note was cut.
TEST(CommPortEnumText, TheTextWithoutTheNote) {
  DeviceTree tree;
  tree.AddUsb("ttyUSB0", Product("USB Serial Port"));
  tree.AddUsb("ttyUSB1", Product("USB Serial Port"));
  tree.Hold("ttyUSB1");
  tree.AddUsb("ttyUSB2", Product("Digi PKG-U"));
  tree.Hold("ttyUSB2");
  // 8 + 48 = 56 bytes, and the 7-byte " (busy)" reaches exactly 63.
  tree.AddUsb("ttyUSB3", Product(std::string(48, 'A')));  // the note fits whole, just
  tree.Hold("ttyUSB3");
  // 57 + 7 = 64 bytes, so the closing parenthesis is lost.
  tree.AddUsb("ttyUSB4", Product(std::string(49, 'A')));  // one byte of it is cut
  tree.Hold("ttyUSB4");
  // 8 + 55 = 63 bytes, leaving no room for any of the note.
  tree.AddUsb("ttyUSB5", Product(std::string(55, 'A')));  // none of it fits
  tree.Hold("ttyUSB5");
  CommPortEntry entries[16];
  int32_t count = 16;
  ASSERT_EQ(CommPortEnum(nullptr, entries, &count, 0), 6);
  // Each row pairs the listed text with the text without the note. The cut note on ttyUSB4 is
  // removed too, and the renamed radio modem never had one.
  const std::string cases[][2] = {
      {"ttyUSB0 USB Serial Port", "ttyUSB0 USB Serial Port"},
      {"ttyUSB1 USB Serial Port (busy)", "ttyUSB1 USB Serial Port"},
      {"ttyUSB2 Halvorn USB Qx2", "ttyUSB2 Halvorn USB Qx2"},
      {"ttyUSB3 " + std::string(48, 'A') + " (busy)", "ttyUSB3 " + std::string(48, 'A')},
      {"ttyUSB4 " + std::string(49, 'A') + " (busy", "ttyUSB4 " + std::string(49, 'A')},
      {"ttyUSB5 " + std::string(55, 'A'), "ttyUSB5 " + std::string(55, 'A')},
  };
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(entries[i].description, cases[i][0]);
    EXPECT_EQ(CommPortTextWithoutNote(entries[i]), cases[i][1]);
  }
  // A zero-initialised entry whose text only ends like the note comes back unchanged.
  CommPortEntry fromElsewhere{};  // an entry nobody noted
  strcpy(fromElsewhere.description, "ttyUSB9 Somebody's (busy)");
  EXPECT_EQ(CommPortTextWithoutNote(fromElsewhere), "ttyUSB9 Somebody's (busy)");
}

}  // namespace

namespace {

// The user may not open a port (not in the group "dialout"): the list says so instead of calling
// it busy, and the open is refused as such. Tests run as root: a child switched to an
// unprivileged user looks at the tree.
std::string ListedAs(uint8_t forceAll) {
  // Returns the result, then each description after a '|', with " *" after busy entries.
  CommPortEntry entries[16];
  int32_t count = 16;
  std::string out = std::to_string(CommPortEnum(nullptr, entries, &count, forceAll));
  for (int32_t i = 0; i < count; ++i)
    out += std::string("|") + entries[i].description + (entries[i].busy ? " *" : "");
  return out;
}

TEST(CommPortEnumPermission, APortTheUserMayNotOpenSaysSoAndIsRefusedAsSuch) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  DeviceTree tree;
  tree.OpenToOthers();
  tree.AddUsb("ttyUSB0", Product("USB Serial Port"));
  tree.AddUsb("ttyUSB1", Product("USB Serial Port"));
  // Readable by root alone, so the unprivileged child cannot open ttyUSB0; ttyUSB1 is open to all.
  ASSERT_EQ(chmod(tree.Pty("ttyUSB0").c_str(), 0600), 0);  // root's alone
  ASSERT_EQ(chmod(tree.Pty("ttyUSB1").c_str(), 0666), 0);
  // A bare node, which only the forced search lists.
  tree.AddNode("ttyACM0");
  ASSERT_EQ(chmod(tree.Pty("ttyACM0").c_str(), 0600), 0);
  // Runs the lambda as an unprivileged user and returns its string. The expected text shows "(no
  // permission)" in place of a busy mark, with no " *". Opening the denied port gives
  // kNoPermission and the allowed one gives 1, and the text without the note drops "(no
  // permission)" too.
  const std::string seen = faketree::RunAsNobody([] {
    HalvSerial denied, allowed;
    std::string r = ListedAs(0) + "\n" + ListedAs(1) + "\n";
    r += std::to_string(HSOpen(&denied, "ttyUSB0", 9600)) + " ";
    // The checks closed to this user (other processes, the lock folder) are skipped.
    r += std::to_string(HSOpen(&allowed, "ttyUSB1", 9600));
    CommPortEntry entries[16];
    int32_t count = 16;
    CommPortEnum(nullptr, entries, &count, 0);
    return r + "\n" + CommPortTextWithoutNote(entries[0]);
  });
  EXPECT_EQ(seen,
            "2|ttyUSB0 USB Serial Port (no permission)|ttyUSB1 USB Serial Port\n"
            "1|ttyUSB0 USB Serial Port (no permission)|ttyUSB1 USB Serial Port"
            "|ttyACM0 Communications Port (no permission)\n" +
                std::to_string(halv::kNoPermission) + " 1\nttyUSB0 USB Serial Port");
}

TEST(CommPortEnumPermission, TheForcedSearchListsOnlyNodesThatAreThere) {
  // A device folder the user may not search answers every name with EACCES.
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  DeviceTree tree;
  tree.OpenToOthers();
  tree.AddUsb("ttyUSB0", {});
  // The unprivileged user may no longer search the device folder. The forced search must then list
  // only ttyUSB0, from the device list, and none of the probed names.
  ASSERT_EQ(chmod(tree.Dev().c_str(), 0700), 0);
  EXPECT_EQ(faketree::RunAsNobody([] { return ListedAs(1); }),
            "1|ttyUSB0 Communications Port (no permission)");
}

}  // namespace
