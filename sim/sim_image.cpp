#include "sim/sim_image.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "sim/loader_sim.h"
#include "sim/text_util.h"
#include "sim/typed_instrument_sim.h"

namespace halvsim {

namespace {

constexpr uint32_t kFillerBytes = 0xE00;  // with the handler, the first 4 KB of main flash
constexpr uint32_t kTableBytes = kSegment;

// The reset handler: stop the watchdog, disable interrupts, sleep for good. Then the one
// interrupt handler, a bare return.
// clang-format off
const uint8_t kResetHandler[] = {
    0xB2, 0x40, 0x80, 0x5A, 0x20, 0x01,  // mov.w #0x5A80, &0x0120
    0x32, 0xC2,                          // dint
    0x32, 0xD0, 0xF0, 0x00,              // bis.w #0x00F0, SR
    0xFD, 0x3F,                          // jmp back to the bis
};
const uint8_t kInterruptHandler[] = {0x00, 0x13};  // reti
// clang-format on

struct Section {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// Bytes that look like code and are never 0xFF, so that every one of them is programmed.
void Fill(std::vector<uint8_t>& out, uint32_t n, uint32_t seed) {
  for (uint32_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint8_t b = static_cast<uint8_t>(seed >> 16);
    out.push_back(b == 0xFF ? 0x43 : b);
  }
}

void Write(std::string& text, const Section& s) {
  char line[8];
  snprintf(line, sizeof line, s.address > 0xFFFF ? "@%05X" : "@%04X", s.address);
  text += line;
  for (size_t i = 0; i < s.bytes.size(); ++i) {
    snprintf(line, sizeof line, "%s%02X", i % 16 == 0 ? "\n" : " ", s.bytes[i]);
    text += line;
  }
  text += "\n";
}

// "VS4 2.05" -> 205; -1 when the line ends in no version d.dd.
int VersionOf(const std::string& line) {
  return line.size() < 4 ? -1 : ParseVersionAt(line.c_str() + line.size() - 4);
}

}  // namespace

int SimImageDefaultVersion(int type) {
  const int running = VersionOf(DefaultInstrumentProfile(type).versionLine);
  return running < 0 ? 100 : running < 999 ? running + 1 : 999;
}

std::string SimImageFileName(int type, int version) {
  char name[64];
  snprintf(name, sizeof name, "%s-%d-%02d.txt", SimLayout(type).shortName, version / 100,
           version % 100);
  return name;
}

std::string SimImageText(int type, int version) {
  if (type <= 0 || type >= kSimInstrumentTypes || version < 0 || version > 999) return "";
  const SimMemoryLayout& layout = SimLayout(type);

  Section code{layout.flashStart, {}};
  code.bytes.assign(std::begin(kResetHandler), std::end(kResetHandler));
  const uint32_t interrupt = code.address + static_cast<uint32_t>(code.bytes.size());
  code.bytes.insert(code.bytes.end(), std::begin(kInterruptHandler), std::end(kInterruptHandler));
  char identification[32];
  snprintf(identification, sizeof identification, "%s %d.%02d", layout.shortName, version / 100,
           version % 100);
  for (const char* c = identification; *c; ++c) code.bytes.push_back(static_cast<uint8_t>(*c));
  code.bytes.push_back(0);
  if (code.bytes.size() % 2) code.bytes.push_back(0);
  Fill(code.bytes, kFillerBytes, static_cast<uint32_t>(type * 1000 + version));

  // The last segment below the loader, or the first above 16 bits where the type has them.
  Section table{layout.address20 ? 0x10000u : kLoaderStart - kTableBytes, {}};
  Fill(table.bytes, kTableBytes, static_cast<uint32_t>(type));

  // Reset at the handler; the timer, port and serial interrupts at the bare return.
  uint16_t vectors[16];
  for (uint16_t& v : vectors) v = 0xFFFF;
  vectors[4] = vectors[9] = vectors[13] = static_cast<uint16_t>(interrupt);
  vectors[15] = static_cast<uint16_t>(layout.flashStart);
  Section vectorPage{0xFFE0, {}};
  for (uint16_t v : vectors) {
    vectorPage.bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    vectorPage.bytes.push_back(static_cast<uint8_t>(v >> 8));
  }

  std::string text;
  Write(text, code);
  Write(text, table);
  Write(text, vectorPage);
  return text + "q\n";
}

}  // namespace halvsim
