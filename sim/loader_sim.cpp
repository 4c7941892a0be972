/*
 * Simulates an instrument's firmware boot line and its bootstrap loader over a peer link, with a
 * flash image that the loader's frames address, erase, program and re-vector. Serve answers
 * firmware lines at 9600 until a correct "boot GUARD" line, or a start state other than firmware,
 * hands control to RunLoader. RunLoader waits for the host's 'P', then collects frames ended by CR
 * for HandleLoaderLine. That method checks each frame's checksum, applies any injected loader
 * fault, runs Execute on the memory and records the frame. A vector frame ends in Restart, which
 * returns to the firmware only if the reset vector points into programmed flash; mutex_ guards the
 * state that tests read from their own thread.
 */
#include "sim/loader_sim.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "build_settings.h"
#include "sim/personalities.h"
#include "sim/text_util.h"

namespace halvsim {

namespace {

// Sixteen little-endian words start here. Restart treats entry 15 as the reset vector.
constexpr uint32_t kVectorPage = 0xFFE0;
constexpr int32_t kFirmwareBaud = 9600;
// Characters past this many are dropped from a loader line, but the line is still handled when its
// CR arrives.
constexpr size_t kLineLimit = 2048;

bool ParseHex(const std::string& s, uint32_t* value) {
  // At most 8 digits, so the value fits in 32 bits; an empty string is refused.
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (!IsHex(c)) return false;
    v = v * 16 + HexValue(c);
  }
  *value = v;
  return true;
}
// The loader's own area runs from kLoaderStart to the top of the 16-bit space. It is never main
// flash, so frames cannot erase it.
bool InLoaderArea(uint32_t a) { return a >= kLoaderStart && a < 0x10000; }

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t next = s.find(sep, at);
    // Empty fields are kept, and an empty string gives one empty field, so parts[0] always exists:
    // "a::b" gives "a", "" and "b".
    out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}

// OK|ERROR[:N]|MISSING|?|silent
bool ParseBootAnswer(const std::string& value, BootLineAnswer* a) {
  std::vector<std::string> parts = Split(value, ':');
  if (parts[0] == "OK" && parts.size() == 1) {
    a->answer = BootAnswer::kOK;
  } else if (parts[0] == "ERROR" && parts.size() <= 2) {
    a->answer = BootAnswer::kError;
    // A bare ERROR refuses every boot line. "ERROR:2" refuses two and then lets the loader start.
    a->errorTimes = -1;
    if (parts.size() == 2 && (!ParseInt(parts[1], &a->errorTimes) || a->errorTimes < 0))
      return false;
  } else if (parts[0] == "MISSING" && parts.size() == 1) {
    a->answer = BootAnswer::kMissing;
  } else if (parts[0] == "?" && parts.size() == 1) {
    a->answer = BootAnswer::kQuestion;
  } else if (parts[0] == "silent" && parts.size() == 1) {
    a->answer = BootAnswer::kSilent;
  } else {
    return false;
  }
  return true;
}

// clang-format off
// kept: the information memory's segments after the erased ones, which hold the factory's data.
const SimMemoryLayout kLayouts[kSimInstrumentTypes] = {
//  name        20 flash             info            kept loader baud
  {"UNKNOWN",   0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"RK7",       0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"RK7B",      0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"RK70",      0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"HS",        0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"LH",        0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"VLITE",     0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"QP",        0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"LM60",      0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"LM",        0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"TAV3N-KR",  0, 0x8000, 0xF9FF,   0x1000, 3,  64, 1,  9600},  // the sensor's own layout
  {"DVVK",      0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"T5M",       0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"TCD",       0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"ZR",        1, 0x2100, 0x1FF00,  0x1000, 3,  64, 1, 57600},  // the newer chip of its kind
  {"VS4",       1, 0x2100, 0x1FF00,  0x1000, 3,  64, 1, 57600},
  {"MSX",       1, 0x5C00, 0x3BFFF,  0x1800, 3, 128, 1, 57600},
  {"PZ6R",      0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"MV6",       0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"GVL",       0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"PTX",       0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0,  9600},
  {"PLINVET",   1, 0x2100, 0x1FF00,  0x1000, 3,  64, 1, 57600},
  {"VS4QLS",    1, 0x8000, 0x27FFF,  0x1800, 3, 128, 1, 57600},
  {"TSM",       1, 0x2100, 0x1FF00,  0x1000, 3,  64, 1, 57600},
  {"FLOWMATE",  0, 0x8000, 0xF9FF,   0x1000, 3,  64, 1,  9600},
};
// clang-format on

}  // namespace

// An out-of-range type falls back to entry 0, the UNKNOWN layout.
const SimMemoryLayout& SimLayout(int type) {
  return kLayouts[type >= 0 && type < kSimInstrumentTypes ? type : 0];
}

LoaderSim::LoaderSim(LoaderSimConfig config) : config_(std::move(config)) {
  // An empty guard takes the build's HALVBSL_BOOT_GUARD, so the boot line must carry the word the
  // build uses.
  if (config_.guard.empty()) config_.guard = HALVBSL_BOOT_GUARD;
  layout_ = SimLayout(config_.type);
  loaderBaud_ = config_.loaderBaud != 0 ? config_.loaderBaud : layout_.loaderBaud;
  // Rounds flashEnd up to the end of its kSegment-sized segment and points one past it, so erasing
  // the last segment covers the whole segment.
  mainEnd_ = (layout_.flashEnd | (kSegment - 1)) + 1;
  // 20-bit layouts get 1 MiB of memory and the others 64 KiB; frames may address anything inside.
  memory_.resize(layout_.address20 ? 0x100000 : 0x10000);
  // No byte starts erased, so every write needs an 'X' of its segment first.
  erased_.assign(memory_.size(), 0);
  for (uint32_t a = 0; a < memory_.size(); ++a)
    memory_[a] = IsFlash(a) || InLoaderArea(a) ? InitialByte(a) : 0;
  for (uint32_t i = 0; i < 16; ++i) {
    // The vectors are read back from that content low byte first, so vectors_ and the vector page
    // agree from the start.
    vectors_[i] =
        static_cast<uint16_t>(memory_[kVectorPage + 2 * i] | memory_[kVectorPage + 2 * i + 1] << 8);
  }
  state_ = config_.start;
  // An instrument found in its loader is one whose update broke off.
  firmwareBroken_ = state_ != LoaderState::kFirmware;
  versionLine_ = config_.versionLine;
  // The boot answer starts from the configuration; Restart may replace it with newBootAnswer.
  bootAnswer_ = {config_.bootAnswer, config_.errorTimes};
}

uint8_t LoaderSim::InitialByte(uint32_t a) {
  // The old firmware, the loader and the old vectors: anything but erased flash.
  uint8_t b = static_cast<uint8_t>((a * 37u + (a >> 8) * 11u + 0x5Au) & 0xFF);
  // 0xFF, the erased value, is mapped to 0x7E so that no initial byte looks erased.
  return b == 0xFF ? 0x7E : b;
}

bool LoaderSim::IsMainFlash(uint32_t a) const {
  // The loader area is excluded even inside flashStart to mainEnd_, and the size check keeps a
  // 16-bit image from claiming 20-bit addresses.
  return a >= layout_.flashStart && a < mainEnd_ && !InLoaderArea(a) && a < memory_.size();
}

bool LoaderSim::IsInfoMemory(uint32_t a) const {
  // Excluding main flash keeps the regions disjoint. With infoStart 0x1000, two 128-byte segments
  // cover 0x1000 to 0x10FF.
  return a >= layout_.infoStart &&
         a < layout_.infoStart + layout_.infoCount * layout_.infoSegmentSize && !IsMainFlash(a);
}

bool LoaderSim::IsFactorySegment(uint32_t a) const {
  // Factory segments follow the erasable info segments. For TAV3N-KR, three 64-byte segments end
  // at 0x10BF, and its one kept segment is 0x10C0 to 0x10FF.
  const uint32_t from = layout_.infoStart + layout_.infoCount * layout_.infoSegmentSize;
  return a >= from && a < from + layout_.factoryCount * layout_.infoSegmentSize &&
         !IsMainFlash(a) && !IsInfoMemory(a);
}

bool LoaderSim::IsFlash(uint32_t a) const {
  return IsMainFlash(a) || IsInfoMemory(a) || IsFactorySegment(a);
}

Behaviour LoaderSim::MakeBehaviour() {
  return [this](PeerLink& link) { Serve(link); };
}

void LoaderSim::Serve(PeerLink& link) {
  std::string line;
  while (!link.Stopping()) {
    LoaderState state = State();
    // Any state other than firmware, whether set by the configuration or by PowerOn, goes straight
    // to the loader.
    if (state != LoaderState::kFirmware) {
      RunLoader(link);
      continue;
    }
    // The firmware always listens at 9600, whatever speed the loader used last.
    link.SetDeviceBaud(kFirmwareBaud);
    if (!link.ReadLine(line, '\r')) continue;
    line.pop_back();
    std::string clean;
    for (char c : line)
      if (c != '\n') clean += c;
    // FirmwareLine answers every line that starts with "boot" in full, so nothing else is sent for
    // it.
    if (FirmwareLine(link, clean)) continue;
    if (clean == "get -ver")
      link.Send("\r" + VersionLine() + "\r>");
    else if (clean.empty())
      link.Send("\r>");
    else
      link.Send("\r?\r>");
  }
}

bool LoaderSim::FirmwareLine(PeerLink& link, const std::string& line) {
  // Anything beginning with "boot" counts as a boot line, including one with a wrong guard; only
  // the exact "boot " + guard can start the loader.
  if (line.compare(0, 4, "boot") != 0) return false;
  bool start = false;
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++bootLines_;
    if (line != "boot " + config_.guard) {
      reply = "\rERROR\r>";
    } else {
      switch (bootAnswer_.answer) {
        case BootAnswer::kOK: start = true; break;
        case BootAnswer::kError:
          // A negative errorTimes refuses for ever. Otherwise bootErrors_ counts refusals until it
          // reaches errorTimes, and the next correct boot line starts the loader.
          if (bootAnswer_.errorTimes < 0 || bootErrors_ < bootAnswer_.errorTimes) {
            ++bootErrors_;
            reply = "\rERROR\r>";
          } else {
            start = true;
          }
          break;
        case BootAnswer::kMissing: reply = "\rHalvBSL MISSING\r>"; break;
        case BootAnswer::kQuestion: reply = "\r?\r>"; break;
        // A silent answer leaves reply empty, so nothing is sent.
        case BootAnswer::kSilent: break;
      }
    }
    if (start) {
      // The start reply has no prompt, because the firmware hands over to the loader.
      reply = "\rOK\r";
      state_ = LoaderState::kWaiting;
      // A fresh loader session needs a new '@' frame before any data.
      addressSet_ = false;
    }
  }
  if (!reply.empty()) link.Send(reply);
  if (start) {
    // The speed in force when the loader started is restored once RunLoader returns; 9600 is used
    // if the link reports none.
    int32_t firmwareBaud = link.DeviceBaud();
    RunLoader(link);
    link.SetDeviceBaud(firmwareBaud != 0 ? firmwareBaud : kFirmwareBaud);
  }
  return true;
}

void LoaderSim::RunLoader(PeerLink& link) {
  std::string line;
  while (!link.Stopping()) {
    LoaderState state = State();
    // Returns when Restart brings the firmware up; Serve then carries on in firmware mode.
    if (state == LoaderState::kFirmware) return;
    // Until a host connects, the loader also hears the firmware's speed: a boot line, or a host
    // asking for the firmware, gets its '$' whatever its own speed. Connected, it hears only that.
    if (state == LoaderState::kWaiting)
      link.SetDeviceBaud(loaderBaud_, kFirmwareBaud);
    else
      link.SetDeviceBaud(loaderBaud_);
    char c;
    // The 50 ms timeout keeps the loop checking Stopping and the state while the host is quiet.
    if (!link.Read(c, 50)) continue;
    // A hung loader swallows every character and never answers.
    if (state == LoaderState::kHung) continue;
    if (state == LoaderState::kWaiting) {
      if (c == '\r') {
        link.Send("$");
      } else if (c == 'P' && link.HostBaud() == loaderBaud_) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          state_ = LoaderState::kConnected;
        }
        link.Send("#");
      }
      continue;
    }
    if (c != '\r') {
      // Only a CR ends a frame; an LF stays in the line.
      if (line.size() < kLineLimit) line += c;
      continue;
    }
    HandleLoaderLine(link, line);
    line.clear();
  }
}

void LoaderSim::HandleLoaderLine(PeerLink& link, const std::string& line) {
  // The frame starts with its time, the host's speed and its first letter; the payload, the
  // checksum result and the reply are filled in below.
  LoaderFrame frame{link.NowMs(), link.HostBaud(), line.empty() ? '\0' : line[0], "", false, ""};
  LoaderFault fault;
  bool faulted = false;
  int nth = 0;
  FaultHook faultHook;
  Reply reply;
  int delayMs = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const char letter = frame.letter;
    const bool framed =
        letter == 'g' || letter == '@' || letter == 'W' || letter == 'X' || letter == 'V';
    // The checksum part follows the last dot, so a payload may contain dots of its own.
    size_t dot = line.rfind('.');
    if (framed && dot != std::string::npos && dot >= 1) {
      frame.payload = line.substr(1, dot - 1);
      int32_t sum = 0;
      // The checksum is the sum of the line's characters, as signed bytes, up to and including the
      // dot, modulo 65535, written in exactly four hex digits: "@1100." sums to 304, so the full
      // frame is "@1100.0130".
      for (size_t i = 0; i <= dot; ++i) sum += static_cast<signed char>(line[i]);
      uint32_t given = 0;
      frame.checksumOk = line.size() - dot - 1 == 4 && ParseHex(line.substr(dot + 1), &given) &&
                         given == static_cast<uint32_t>(sum % 65535);
    }
    // A 'g' line without a checksum part is the firmware's version query ("get -ver") sent
    // to an instrument that is in its loader: the banner tells the host so.
    const bool versionText = letter == 'g' && dot == std::string::npos;
    // With loaderVersion 12, the banner is "+12+\r".
    const std::string banner = "+" + std::to_string(config_.loaderVersion) + "+\r";
    if (!framed) {
      // A lone carriage return or a line the loader does not know.
      reply.text = "?\r";
    } else if (versionText) {
      reply.text = banner;
    } else if (!frame.checksumOk) {
      // A framed letter with a bad or missing checksum gets "-\r" and never reaches TakeFault, so
      // it does not advance any fault counter.
      reply.text = "-\r";
    } else if (letter == 'g') {
      faulted = TakeFault(letter, &fault, &nth);
      reply.text = banner;
      // A refused 'g' answers "-\r". A stall with negative ms hangs the loader, while any other
      // stall only adds its delay below.
      if (faulted && fault.kind == LoaderFault::kRefuse) reply.text = "-\r";
      if (faulted && fault.kind == LoaderFault::kStall && fault.ms < 0) state_ = LoaderState::kHung;
    } else {
      faulted = TakeFault(letter, &fault, &nth);
      if (faulted && fault.kind == LoaderFault::kStall && fault.ms < 0) {
        state_ = LoaderState::kHung;
      } else if (faulted && fault.kind == LoaderFault::kRefuse) {
        reply.text = "-\r";
      } else {
        // Drop, corrupt and a timed stall still run the frame, so memory changes even when the
        // reply is lost or late; only refuse and a permanent stall skip Execute.
        reply = Execute(letter, frame.payload);
        // The erase delay applies to every 'X' that reaches Execute, including one that Execute
        // refuses.
        if (letter == 'X') delayMs = config_.eraseMs;
      }
    }
    if (faulted && state_ != LoaderState::kHung) {
      if (fault.kind == LoaderFault::kDrop) reply.text.clear();
      if (fault.kind == LoaderFault::kCorrupt)
        for (char& ch : reply.text)
          if (ch == '+') ch = '*';
      if (fault.kind == LoaderFault::kStall) delayMs += fault.ms;
    }
    // Once hung, the loader sends nothing, not even for this frame.
    if (state_ == LoaderState::kHung) reply.text.clear();
    frame.reply = reply.text;
    // The recorded reply is the one after faults, as the host receives it.
    frames_.push_back(frame);
    if (faulted) faultHook = faultHook_;
  }
  // The hook is called outside the lock, with a copy taken under it.
  if (faultHook) faultHook(fault, frame.letter, nth);
  // A false Sleep skips both the reply and any restart.
  if (delayMs > 0 && !link.Sleep(delayMs)) return;
  if (!reply.text.empty()) link.Send(reply.text);
  // Restart follows the reply, so the host sees the "+" for the vector frame before the instrument
  // resets.
  if (reply.restart) Restart(link);
}

bool LoaderSim::TakeFault(char letter, LoaderFault* fault, int* nth) {
  // framesAll_ counts every checked frame of any letter, and frameCounts_ counts each letter's own
  // frames; both start from 1.
  ++framesAll_;
  int mine = ++frameCounts_[static_cast<unsigned char>(letter) & 0x7F];
  for (const auto& f : faults_) {
    // A fault with letter 0 counts all frames, and a fault with a letter counts that letter's
    // frames. A frame of any other letter gives 0 and is skipped.
    int n = f.letter == 0 ? framesAll_ : (f.letter == letter ? mine : 0);
    if (n == 0 || n < f.nth) continue;
    // A fault covers frames nth to nth + times - 1, so nth 2 with times 3 hits the 2nd, 3rd and
    // 4th frames; a negative times never ends. These faults are not used up, only counted against.
    if (f.times >= 0 && n >= f.nth + f.times) continue;
    *fault = f;
    *nth = n;
    return true;
  }
  return false;
}

std::string LoaderSim::FaultNote(const LoaderFault& fault, char letter, int nth) {
  // fault.kind indexes this table, so the table must stay in the order of LoaderFault's kinds.
  static const char* const kKinds[] = {"refusal", "dropped reply", "corrupt reply", "stall"};
  char text[96];
  if (fault.letter != 0)
    snprintf(text, sizeof text, "loader fault: %s of %c frame %d", kKinds[fault.kind], letter, nth);
  else
    snprintf(text, sizeof text, "loader fault: %s of frame %d (%c)", kKinds[fault.kind], nth, letter);
  std::string note = text;
  if (fault.kind == LoaderFault::kStall)
    note += fault.ms < 0 ? ", for good" : " for " + std::to_string(fault.ms) + " ms";
  return note;
}

LoaderSim::Reply LoaderSim::Execute(char letter, const std::string& payload) {
  // Every refusal returns "-\r"; only a frame that passes all its checks reaches the "+\r" at the
  // end.
  Reply r{"-\r", false};
  uint32_t value = 0;
  switch (letter) {
    case '@':
      // Four hex digits address 16-bit memory and five address the 20-bit kind. An address beyond
      // the image is refused and recorded as a violation.
      if ((payload.size() != 4 && payload.size() != 5) || !ParseHex(payload, &value) ||
          value >= memory_.size()) {
        Violation("address %s refused", payload.c_str());
        return r;
      }
      address_ = value;
      addressSet_ = true;
      break;
    case 'X': {
      if ((payload.size() != 4 && payload.size() != 5) || !ParseHex(payload, &value) ||
          value >= memory_.size()) {
        Violation("erase at %s refused", payload.c_str());
        return r;
      }
      uint32_t from, to;
      if (IsMainFlash(value)) {
        // The main-flash segment is aligned down to kSegment and clipped at flashStart, so a
        // segment that straddles flashStart is erased only from flashStart on.
        from = value & ~(kSegment - 1);
        to = from + kSegment;
        if (from < layout_.flashStart) from = layout_.flashStart;
      } else if (IsInfoMemory(value)) {
        // In information memory one info segment is erased: with infoStart 0x1000 and 128-byte
        // segments, 0x1085 erases 0x1080 to 0x10FF.
        uint32_t k = (value - layout_.infoStart) / layout_.infoSegmentSize;
        from = layout_.infoStart + k * layout_.infoSegmentSize;
        to = from + layout_.infoSegmentSize;
      } else {
        // Factory segments, the loader area and anything else outside erasable flash cannot be
        // erased.
        Violation("erase at %05X outside erasable flash", value);
        return r;
      }
      for (uint32_t a = from; a < to; ++a) {
        // Bytes of the range outside main flash and info memory, such as the loader area, are left
        // as they are.
        if (!IsMainFlash(a) && !IsInfoMemory(a)) continue;
        memory_[a] = 0xFF;
        erased_[a] = 1;
      }
      // Erasing any main-flash segment leaves the firmware unable to run until a restart succeeds,
      // and PowerOn honours this.
      if (IsMainFlash(value)) firmwareBroken_ = true;
      break;
    }
    case 'W': {
      if (!addressSet_) {
        Violation("data without an address");
        return r;
      }
      // Data come as 4-digit words, each stored low byte first, so "3412" writes 0x12 and then
      // 0x34.
      if (payload.empty() || payload.size() % 4 != 0) {
        Violation("data of %zu digits at %05X", payload.size(), address_);
        return r;
      }
      std::vector<uint8_t> bytes;
      for (size_t i = 0; i < payload.size(); i += 4) {
        uint32_t word;
        if (!ParseHex(payload.substr(i, 4), &word)) {
          Violation("data that are not hexadecimal at %05X", address_);
          return r;
        }
        bytes.push_back(static_cast<uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
      }
      // Every byte is checked before any is written, so a refused frame changes nothing and leaves
      // address_ where it was.
      for (size_t i = 0; i < bytes.size(); ++i) {
        uint32_t a = address_ + static_cast<uint32_t>(i);
        if (a >= memory_.size() || !IsFlash(a)) {
          Violation("write at %05X outside writable flash", a);
          return r;
        }
        // Programming only clears bits: a 0xFF byte leaves any flash as it is.
        if (bytes[i] == 0xFF) continue;
        // 0xFF bytes are skipped before this check, so 0xFF over a factory segment passes.
        if (IsFactorySegment(a)) {
          Violation("write at %05X into the factory's information segment", a);
          return r;
        }
        if (!erased_[a]) {
          Violation("write at %05X into flash that was not erased", a);
          return r;
        }
        // A write may only clear bits: over an erased 0xFF any byte is accepted, but writing 0x0F
        // over 0xF0 is refused.
        if ((memory_[a] & bytes[i]) != bytes[i]) {
          Violation("write at %05X would set bits (%02X over %02X)", a, bytes[i], memory_[a]);
          return r;
        }
      }
      for (size_t i = 0; i < bytes.size(); ++i) memory_[address_ + i] &= bytes[i];
      // address_ advances past the data, so consecutive 'W' frames continue where the last one
      // ended.
      address_ += static_cast<uint32_t>(bytes.size());
      break;
    }
    case 'V': {
      // Exactly 16 words of 4 digits each.
      if (payload.size() != 64) {
        Violation("vectors of %zu digits", payload.size());
        return r;
      }
      std::array<uint16_t, 16> v{};
      for (size_t i = 0; i < 16; ++i) {
        uint32_t word;
        if (!ParseHex(payload.substr(4 * i, 4), &word)) {
          Violation("vectors that are not hexadecimal");
          return r;
        }
        v[i] = static_cast<uint16_t>(word);
      }
      // vectors_ and the vector page are updated together, low byte first, in the layout the
      // constructor reads them from.
      vectors_ = v;
      for (size_t i = 0; i < 16; ++i) {
        memory_[kVectorPage + 2 * i] = static_cast<uint8_t>(v[i] & 0xFF);
        memory_[kVectorPage + 2 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
      }
      // A vector frame always ends the session with a restart.
      r.restart = true;
      break;
    }
    default: return r;
  }
  r.text = "+\r";
  return r;
}

void LoaderSim::Restart(PeerLink& link) {
  int restartMs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    restartMs = config_.restartMs;
  }
  // The restart delay is read under the lock but slept outside it; a false Sleep leaves the state
  // unchanged.
  if (!link.Sleep(restartMs)) return;
  // Whatever the host sent during the restart is dropped.
  link.DiscardInput();
  std::string version;
  RestartHook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    addressSet_ = false;
    // The new firmware begins at the word the reset vector points at: both of its bytes in
    // erasable flash, and something other than erased flash in them.
    const uint32_t reset = vectors_[15];
    auto erasable = [this](uint32_t a) { return IsMainFlash(a) || IsInfoMemory(a); };
    const bool runs = erasable(reset) && erasable(reset + 1) &&
                      !(memory_[reset] == 0xFF && memory_[reset + 1] == 0xFF);
    if (!runs) {
      // Nothing to start: the loader keeps waiting.
      state_ = LoaderState::kWaiting;
      return;
    }
    // An identification found in the new image wins over newVersionLine; with neither, the old
    // version line stays.
    std::string found = FindIdentification();
    if (!found.empty())
      versionLine_ = found;
    else if (!config_.newVersionLine.empty())
      versionLine_ = config_.newVersionLine;
    state_ = LoaderState::kFirmware;
    firmwareBroken_ = false;
    // newBootAnswer gives the new firmware its own boot answer, and its ERROR count starts again.
    if (config_.newBootAnswer) {
      bootAnswer_ = *config_.newBootAnswer;
      bootErrors_ = 0;
    }
    // Only a restart that brings the firmware up is counted.
    ++restarts_;
    version = versionLine_;
    hook = restartHook_;
  }
  // The hook is called after the lock is released, with the new version line.
  link.SetDeviceBaud(kFirmwareBaud);
  if (hook) hook(version);
}

std::string LoaderSim::FindIdentification() const {
  // The firmware keeps its identification among its constants: the short name, a space, a
  // version d.dd, and a NUL.
  const std::string name = std::string(layout_.shortName) + " ";
  // The bound leaves room for the name, four version characters and the NUL: "QP ", then "1.26"
  // and a 0 byte, gives "QP 1.26".
  for (uint32_t a = layout_.flashStart; a + name.size() + 5 <= mainEnd_; ++a) {
    if (memcmp(&memory_[a], name.data(), name.size()) != 0) continue;
    const char* v = reinterpret_cast<const char*>(&memory_[a + name.size()]);
    // A match needs ParseVersionAt to accept the text after the name, with a NUL right after its
    // four characters; the first match from flashStart upward is returned.
    if (ParseVersionAt(v) >= 0 && v[4] == 0)
      return std::string(reinterpret_cast<const char*>(&memory_[a]), name.size() + 4);
  }
  return "";
}

void LoaderSim::Violation(const char* format, ...) {
  char text[160];
  va_list ap;
  va_start(ap, format);
  // Messages longer than the buffer are cut short. Callers hold mutex_, since Execute runs under
  // HandleLoaderLine's lock.
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  violations_.push_back(text);
}

void LoaderSim::AddFault(LoaderFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
}

void LoaderSim::SetRestartHook(RestartHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  restartHook_ = std::move(hook);
}

void LoaderSim::SetFaultHook(FaultHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  faultHook_ = std::move(hook);
}

void NoteFaultsOnStderr(LoaderSim& sim) {
  sim.SetFaultHook([](const LoaderFault& fault, char letter, int nth) {
    // Each fault that fires is printed as one line on standard error.
    fprintf(stderr, "halvsim: %s\n", LoaderSim::FaultNote(fault, letter, nth).c_str());
  });
}

std::vector<uint8_t> LoaderSim::Memory(uint32_t from, uint32_t to) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The range is half-open and clamped to the image; an empty or reversed range gives an empty
  // vector.
  if (to > memory_.size()) to = static_cast<uint32_t>(memory_.size());
  if (from >= to) return {};
  return std::vector<uint8_t>(memory_.begin() + from, memory_.begin() + to);
}

std::vector<uint8_t> LoaderSim::ErasedMask(uint32_t from, uint32_t to) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clamped the same way as Memory; a 1 marks a byte erased since the start.
  if (to > erased_.size()) to = static_cast<uint32_t>(erased_.size());
  if (from >= to) return {};
  return std::vector<uint8_t>(erased_.begin() + from, erased_.begin() + to);
}

std::array<uint16_t, 16> LoaderSim::Vectors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return vectors_;
}

std::vector<LoaderFrame> LoaderSim::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<std::string> LoaderSim::Violations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

LoaderState LoaderSim::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::string LoaderSim::VersionLine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return versionLine_;
}

int LoaderSim::BootLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bootLines_;
}

void LoaderSim::PowerOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Firmware whose flash was erased and not restarted since cannot run: the loader waits.
  state_ = firmwareBroken_ ? LoaderState::kWaiting : LoaderState::kFirmware;
  // Power-on also forgets the loader's address.
  addressSet_ = false;
}

void LoaderSim::SetRestartMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.restartMs = ms;
}

int LoaderSim::Restarts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return restarts_;
}

bool LoaderSim::ParseOptions(const std::vector<std::string>& options, LoaderSimConfig* config,
                             std::vector<LoaderFault>* faults) {
  for (const auto& o : options) {
    size_t eq = o.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = o.substr(0, eq), value = o.substr(eq + 1);
    int n = 0;
    if (key == "type") {
      // type is an index into the layout table.
      if (!ParseInt(value, &n) || n < 0 || n >= kSimInstrumentTypes) return false;
      config->type = n;
    } else if (key == "answer") {
      BootLineAnswer a;
      if (!ParseBootAnswer(value, &a)) return false;
      config->bootAnswer = a.answer;
      // ERROR without a count leaves errorTimes at -1.
      config->errorTimes = a.errorTimes;
    } else if (key == "newanswer") {
      BootLineAnswer a;
      if (!ParseBootAnswer(value, &a)) return false;
      config->newBootAnswer = a;
    } else if (key == "state") {
      // "active" starts the loader already connected.
      if (value == "firmware")
        config->start = LoaderState::kFirmware;
      else if (value == "waiting")
        config->start = LoaderState::kWaiting;
      else if (value == "active")
        config->start = LoaderState::kConnected;
      else if (value == "hung")
        config->start = LoaderState::kHung;
      else
        return false;
    } else if (key == "loaderbaud") {
      if (!ParseInt(value, &n) || n <= 0) return false;
      config->loaderBaud = n;
    } else if (key == "ver") {
      config->versionLine = value;
    } else if (key == "newver") {
      config->newVersionLine = value;
    } else if (key == "version") {
      if (!ParseInt(value, &n) || n < 0) return false;
      config->loaderVersion = n;
    } else if (key == "restart") {
      if (!ParseInt(value, &n) || n < 0) return false;
      config->restartMs = n;
    } else if (key == "erase") {
      if (!ParseInt(value, &n) || n < 0) return false;
      config->eraseMs = n;
    } else if (key == "guard") {
      // The guard must be exactly four characters.
      if (value.size() != 4) return false;
      config->guard = value;
    } else if (key == "fault") {
      std::vector<std::string> parts = Split(value, ':');
      // A fault reads kind:letter[:nth[:times[:ms]]], with '*' standing for any letter. For
      // example, "stall:W:3:1:-1" hangs the loader at the third 'W' frame.
      if (parts.size() < 2 || parts.size() > 5 || parts[1].size() != 1) return false;
      LoaderFault f;
      if (parts[0] == "refuse")
        f.kind = LoaderFault::kRefuse;
      else if (parts[0] == "drop")
        f.kind = LoaderFault::kDrop;
      else if (parts[0] == "corrupt")
        f.kind = LoaderFault::kCorrupt;
      else if (parts[0] == "stall")
        f.kind = LoaderFault::kStall;
      else
        return false;
      f.letter = parts[1][0] == '*' ? 0 : parts[1][0];
      if (f.letter != 0 && !strchr("g@WXV", f.letter)) return false;
      if (parts.size() > 2 && (!ParseInt(parts[2], &f.nth) || f.nth < 1)) return false;
      // times 0 would never fire and is refused; a negative times lasts for ever.
      if (parts.size() > 3 && (!ParseInt(parts[3], &f.times) || f.times == 0)) return false;
      // ms is not range-checked: for a stall, a negative value hangs the loader and any other
      // value adds a delay.
      if (parts.size() > 4 && !ParseInt(parts[4], &f.ms)) return false;
      faults->push_back(f);
    } else {
      return false;
    }
  }
  return true;
}

const char* LoaderSim::OptionsHelp() {
  return "[type=7] [answer=OK|ERROR[:N]|MISSING|?|silent] "
         "[newanswer=OK|ERROR[:N]|MISSING|?|silent] "
         "[state=firmware|waiting|active|hung] [loaderbaud=N] "
         "[ver=LINE] [newver=LINE] [version=N] [restart=MS] [erase=MS] [guard=WORD] "
         "[fault=refuse|drop|corrupt|stall:LETTER|*[:NTH[:TIMES[:MS]]]]...";
}

namespace {
const bool kLoaderRegistered = RegisterPersonality(
    {"loader",
     std::string("loader ") + LoaderSim::OptionsHelp() +
         ": an instrument's firmware boot line, its bootstrap loader and its flash (newanswer=: "
         "the boot answer of the firmware a flash brings up)",
     [](const std::vector<std::string>& options, PtyPeer& peer) -> Behaviour {
       LoaderSimConfig config;
       std::vector<LoaderFault> faults;
       // A bad option makes the factory return an empty Behaviour.
       if (!LoaderSim::ParseOptions(options, &config, &faults)) return {};
       auto sim = std::make_shared<LoaderSim>(config);
       for (const auto& f : faults) sim->AddFault(f);
       NoteFaultsOnStderr(*sim);
       // The peer's power-on hook lets a power cycle choose between the firmware and a waiting
       // loader.
       peer.SetPowerOnHook([sim] { sim->PowerOn(); });
       // The shared_ptr held by the behaviour and by the power-on hook keeps the simulation alive
       // while either of them exists.
       return [sim](PeerLink& link) { sim->Serve(link); };
     },
     // The build's type; the loaders of other types come with their instruments ("updatable").
     {7}});
}  // namespace

}  // namespace halvsim
