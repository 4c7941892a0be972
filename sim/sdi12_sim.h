// A simulated SDI-12 sensor behind the maker's cable adapter. The adapter takes '|' as the bus
// break (it drops a command in progress), passes "<address><body>!" to the sensor, and keeps ']'
// then 'P' between commands as the key that starts the sensor's loader. The sensor answers
// "<address><data>\r\n" when the command is for its address or for '?', and stays silent
// otherwise and to commands it does not know.
//
// It runs on a PtyPeer's thread; tests read its state from their own thread, so every accessor
// locks. The object must outlive the peer's run (stop the peer first).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_peer.h"

namespace halvsim {

struct SdiSensorProfile {
  char address = '0';
  // The identification: "<address>13" + vendor (8) + model (6) + version (3) + tail.
  std::string vendor = "HALVORN ";
  std::string model = "7KR   ";
  std::string version = "356";
  std::string tail = "SN42";
  char typeLetter = 'z';           // 0: "?X8!" is answered with the address alone
  bool spaceBeforeLetter = false;  // "0 z" instead of "0z"
  std::string sn = "SN0042";       // empty: "?X#!" is answered with the address alone
  std::string x4 = "+1.0 +0.5 +2.5 +3.0";
  std::string xa = "1 1.44832 1.91683 2.35961 2.991";  // empty: the address alone
  bool hasLoader = true;                               // "?B!" answers "No BSL" without
  bool firmwareGood = true;  // "?post!" answers "Code Good" or "Code Corrupt"
  int answerDelayMs = 15;
};

// A fault of the sensor's answers: which commands it touches, how, and how many times.
struct SdiFault {
  enum Kind {
    kSilent,        // no answer; the command is not taken
    kAddressOnly,   // "<address>\r\n" in place of the answer; the command is not taken
    kShort,         // the answer cut after n characters (address included), then CR LF
    kLong,          // the answer filled up to n characters, then CR LF
    kBang,          // a '!' inside the answer's value
    kLate,          // the normal answer after ms
    kStrayLf,       // the answer's LF ms after its CR
    kHeldLf,        // the answer's LF held back until the host writes again, so that it lands
                    // after the purge that comes before the host's next command
    kOtherAddress,  // the answer as the sensor at address text[0] would give it; the command is
                    // not taken (another sensor answered, this one stayed silent)
    kReply,         // text in place of the answer, sent as it is; the command is not taken
  };
  Kind kind = kSilent;
  std::string command = "*";  // the body (no address, no '!'): "*" every command, "" the query "?!"
  bool prefix = false;        // bodies that begin with command
  int times = -1;             // commands it touches before it wears off; -1: for ever
  int n = 0;
  int ms = 0;
  std::string text;
};

struct SdiEvent {
  char kind;         // 'B' a break, 'C' a command ("?I!"), 'K' a key of the adapter (']' or 'P')
  std::string text;  // the command or the key
  uint32_t ms;       // since the peer started
};

class SdiSensorSim {
 public:
  explicit SdiSensorSim(SdiSensorProfile profile = {});
  SdiSensorSim(const SdiSensorSim&) = delete;
  SdiSensorSim& operator=(const SdiSensorSim&) = delete;

  Behaviour MakeBehaviour();
  void Serve(PeerLink& link);

  // Faults apply in the order added: a command takes the first that matches and has not worn off.
  void AddFault(SdiFault fault);
  // "0A<b>!" is answered with the old address and the address stays.
  void SetRefuseAddressChange(bool refuse);

  // What the sensor holds and received.
  char Address() const;
  char TypeLetter() const;
  std::string Sn() const;
  std::string X4() const;
  std::string Xa() const;
  bool LoaderStarted() const;  // ']' then 'P' after "?B!"
  std::vector<SdiEvent> Events() const;
  std::vector<std::string> Commands() const;
  size_t CountCommands(const std::string& prefix) const;
  // Commands that change what the sensor holds ("?X5...!", "?Xb...!", "?X#...!", "0A.!", "?X9 .!").
  std::vector<std::string> Writes() const;

  // halvsim options ("key=value"); false for an unknown key or a bad value.
  bool ApplyOption(const std::string& option);
  static const char* OptionsHelp();

 private:
  struct Outgoing {
    std::string bytes;  // empty: silence
    int delayMs = 0;
    int lfGapMs = -1;     // >= 0: the LF goes this long after the rest
    bool holdLf = false;  // the LF goes when the host next writes
  };
  Outgoing Handle(const std::string& command);  // state locked
  // The answer to a body, without its CR LF, taking the command (state locked); false for a
  // command the sensor does not know.
  bool Answer(const std::string& body, std::string* answer);
  bool TakeFault(const std::string& body, SdiFault* fault);

  mutable std::mutex mutex_;
  SdiSensorProfile p_;
  std::vector<SdiFault> faults_;
  bool refuseAddressChange_ = false;
  bool loaderAsked_ = false;
  bool loaderStarted_ = false;
  std::vector<SdiEvent> events_;
};

}  // namespace halvsim
