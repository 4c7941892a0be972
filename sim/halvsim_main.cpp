// halvsim: presents a simulated device on a pseudo-terminal for trying the updater without
// hardware. Prints the port's path, then serves until stdin closes or a signal ends it; a line
// "power" on stdin switches the device off and on.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/personalities.h"
#include "sim/sim_image.h"
#include "sim/text_util.h"

namespace {
// The handlers only set this flag, and the serve loop checks it on every pass.
volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

void Usage() {
  fprintf(stderr,
          "usage: halvsim [--pace] [--link DIR/NAME] [--transcript] PERSONALITY [key=value...]\n"
          "       halvsim image [type=N] [version=X.YY]\n"
          "  --pace        take and send bytes at the line rate of the speed the host set\n"
          "  --link D/N    also present the port as the symlink D/N (for HALVBSL_DEV_DIR=D)\n"
          "  --transcript  print what crossed the line when done\n"
          "a line \"power\" on standard input switches the device off and on (an instrument\n"
          "whose update broke off after the erase comes up in its waiting loader)\n"
          "image: writes on standard output a TI-Text firmware image for the simulated type N\n"
          "(default 7, the types of updatable) at that version (default: one above what\n"
          "updatable type=N runs), and on standard error the file name to save it as\n"
          "personalities:\n");
  for (const auto& p : halvsim::Personalities()) fprintf(stderr, "  %s\n", p.help.c_str());
}

// "2.06" -> 206; -1 for anything but one digit, a point and two digits.
int ParseVersion(const std::string& s) { return s.size() == 4 ? halvsim::ParseVersionAt(s.c_str()) : -1; }

// halvsim image: the types are those the updatable instrument simulates, each with its loader.
int WriteImage(const std::vector<std::string>& options) {
  // A copy of the updatable personality, renamed, is what RefusedType checks the image options
  // against.
  halvsim::Personality image = *halvsim::FindPersonality("updatable");
  image.name = "image";
  const std::string refused = halvsim::RefusedType(image, options);
  if (!refused.empty()) {
    fprintf(stderr, "halvsim: %s\n", refused.c_str());
    return 2;
  }
  // A version of -1 means none was given; it is then taken from the type after the loop.
  int type = 7, version = -1;
  for (const auto& o : options) {
    if (halvsim::StartsWith(o, "type=")) {
      halvsim::ParseInt(o.substr(5), &type);
    } else if (halvsim::StartsWith(o, "version=")) {
      // ParseVersion gives -1 for anything but X.YY: "2.06" gives 206, while "2.6" is refused.
      if ((version = ParseVersion(o.substr(8))) < 0) {
        fprintf(stderr, "halvsim: image: version= takes X.YY, as 2.06\n");
        return 2;
      }
    } else {
      fprintf(stderr, "halvsim: image: unknown option \"%s\"\n", o.c_str());
      Usage();
      return 2;
    }
  }
  if (version < 0) version = halvsim::SimImageDefaultVersion(type);
  fputs(halvsim::SimImageText(type, version).c_str(), stdout);
  // A failed write, such as a closed pipe, is reported before the file name is printed, so no name
  // is offered for a broken image.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    perror("halvsim: image");
    return 1;
  }
  // The name is how the updater knows the image's type and version.
  fprintf(stderr, "halvsim: save it as %s (File > Open Firmware File, with -rep)\n",
          halvsim::SimImageFileName(type, version).c_str());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  bool pace = false, transcript = false;
  std::string link;
  int i = 1;
  // Options count only before the personality; the first argument without a leading '-' ends them.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!strcmp(argv[i], "--pace")) {
      pace = true;
    } else if (!strcmp(argv[i], "--transcript")) {
      transcript = true;
    } else if (!strcmp(argv[i], "--link") && i + 1 < argc) {
      link = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }
  if (i >= argc) {
    Usage();
    return 2;
  }
  // image takes its own options and needs no pseudo-terminal.
  if (!strcmp(argv[i], "image")) return WriteImage({argv + i + 1, argv + argc});
  const halvsim::Personality* personality = halvsim::FindPersonality(argv[i]);
  if (!personality) {
    fprintf(stderr, "halvsim: no personality \"%s\"\n", argv[i]);
    Usage();
    return 2;
  }
  std::vector<std::string> options(argv + i + 1, argv + argc);
  const std::string refused = halvsim::RefusedType(*personality, options);
  if (!refused.empty()) {
    fprintf(stderr, "halvsim: %s\n", refused.c_str());
    return 2;
  }

  halvsim::PtyPeer peer;
  if (!peer.ok()) {
    perror("halvsim: pseudo-terminal");
    return 1;
  }
  peer.SetPacing(pace);
  // make returns an empty Behaviour when the options do not suit the personality.
  halvsim::Behaviour behaviour = personality->make(options, peer);
  if (!behaviour) {
    fprintf(stderr, "halvsim: bad options for \"%s\"\n", personality->name.c_str());
    Usage();
    return 2;
  }
  if (!link.empty()) {
    // "/tmp/ttySIM" splits into the folder "/tmp" and the name "ttySIM"; a name without a slash is
    // linked into the current folder.
    auto slash = link.rfind('/');
    std::string dir = slash == std::string::npos ? "." : link.substr(0, slash);
    std::string name = slash == std::string::npos ? link : link.substr(slash + 1);
    if (!peer.LinkInto(dir, name)) {
      perror("halvsim: link");
      return 1;
    }
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  // The path is flushed at once, so a program reading our output can open the port while we serve.
  printf("%s\n", peer.SlavePath().c_str());
  fflush(stdout);

  peer.Start(std::move(behaviour));
  // Serve until stdin closes (the starter is gone), a signal comes, or the device is done.
  std::string command;
  // WaitDone(100) gives each pass up to 100 ms. select with a zero timeout only looks at stdin, so
  // the loop never blocks on it and still sees gStop and the device finishing.
  while (!gStop && !peer.WaitDone(100)) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(0, &set);
    timeval tv{0, 0};
    if (select(1, &set, nullptr, nullptr, &tv) <= 0) continue;
    char buf[256];
    const ssize_t n = read(0, buf, sizeof buf);
    // End of input, or a read error, ends serving.
    if (n <= 0) break;
    for (ssize_t k = 0; k < n; ++k) {
      if (buf[k] != '\n') {
        // A line is cut at 64 characters, so a longer line never matches a command.
        if (command.size() < 64) command += buf[k];
        continue;
      }
      // Only a line that is exactly "power" switches the device; an empty line is ignored quietly.
      if (command == "power" && peer.PowerCycle())
        fprintf(stderr, "halvsim: switched off and on\n");
      else if (!command.empty())
        fprintf(stderr, "halvsim: unknown command \"%s\"\n", command.c_str());
      command.clear();
    }
  }
  peer.Stop();
  if (transcript) {
    for (const auto& e : peer.Transcript()) {
      // Each entry gives milliseconds, direction and speed, then its bytes: printable ASCII as is,
      // anything else and the backslash itself as \xNN, so the output reads back without
      // ambiguity.
      printf("%6u %c %6d %s", e.ms, e.dir, e.baud, e.wrongSpeed ? "(wrong speed) " : "");
      for (unsigned char c : e.bytes) {
        if (c >= 32 && c < 127 && c != '\\')
          putchar(c);
        else
          printf("\\x%02x", c);
      }
      putchar('\n');
    }
  }
  return 0;
}
