// Times a whole type-7 update from the window (Start to the success text) against the simulated
// instrument answering at once on a pseudo-terminal, and sets it against the sum of the pauses
// the program must make whatever the line: the difference is the program's own cost. Also
// measures the longest time the window's event loop went without running during the run.
// With --pace the simulator takes and sends every byte at the line rate of the host's speed, as
// halvsim --pace does: the time a real 9600-baud line gives.
//   update_bench [--pace] [ROUNDS]     (runs offscreen unless QT_QPA_PLATFORM says otherwise)
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_environment.h"
#include "app/application.h"
#include "app/dialog_service.h"
#include "app/main_form.h"
#include "app/qt_services.h"
#include "sim/pty_peer.h"
#include "sim/updatable_instrument.h"
#include "ui_mainwindow.h"

namespace {

// The pauses of one successful type-7 run, in ms.
struct Pause {
  const char* what;
  int ms;
};
const Pause kMandatedPauses[] = {
    {"Start to the run (timer)", 100},
    {"after opening the port, first connection", 100},
    {"disconnect before the loader", 100},
    {"loader host: after opening the port", 1000},
    {"boot line answer read", 750},
    {"after the carriage return to the loader", 100},
    {"after the loader's 'P'", 100},
    {"before the vectors", 50},
    {"loader host: disconnect", 100},
    {"restart wait of the type", 7000},
    {"after opening the port, reconnection", 100},
    {"disconnect at the end", 100},
};

// A paced run of the built-in image spends minutes on the line.
constexpr qint64 kRunLimitMs = 1800000;

class OnePort : public app::PortSource {
 public:
  explicit OnePort(std::string path) : path_(std::move(path)) {}
  int Enumerate(HalvSerial*, CommPortEntry* entries, int32_t* count, uint8_t) override {
    entries[0] = CommPortEntry{};
    snprintf(entries[0].portName, sizeof entries[0].portName, "%s", path_.c_str());
    snprintf(entries[0].description, sizeof entries[0].description, "%s simulated", path_.c_str());
    *count = 1;
    return 1;
  }

 private:
  std::string path_;
};

class QuietDialogs : public app::DialogService {
 public:
  void ShowMessage(const std::string& text, const std::string& caption, app::MessageKind) override {
    fprintf(stderr, "dialog [%s] %s\n", caption.c_str(), text.c_str());
    ++messages;
  }
  bool AskOkCancel(const std::string&, const std::string&) override { return true; }
  void ShowOkBox(const std::string&, const std::string&) override {}
  std::optional<std::string> AskOpenFile(const app::FileDialogRequest&) override { return {}; }
  std::optional<std::string> AskSaveFile(const app::FileDialogRequest&) override { return {}; }
  void Beep(app::Sound) override {}
  int messages = 0;
};

class Clock : public app::Clock {
 public:
  uint32_t Milliseconds() override { return 0; }
};
class NoUrls : public app::UrlOpener {
 public:
  bool Open(const std::string&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const bool pace = argc > 1 && strcmp(argv[1], "--pace") == 0;
  const int first = pace ? 2 : 1;
  int rounds = argc > first ? atoi(argv[first]) : 3;
  if (rounds < 1) rounds = 1;
  app::HalvApplication application(argc, argv);
  app::PrepareApplication();

  int mandated = 0;
  for (const Pause& p : kMandatedPauses) mandated += p.ms;

  std::vector<double> totals, gaps;
  for (int round = 0; round < rounds; ++round) {
    QTemporaryDir dir;
    halvsim::PtyPeer peer;
    if (!peer.ok() || !dir.isValid()) return 1;
    peer.SetPacing(pace);
    halvsim::UpdatableInstrument sim;
    peer.Start(sim.MakeBehaviour());

    app::QSettingsStore settings(dir.filePath("HalvBSL.conf"));
    OnePort ports(peer.SlavePath());
    Clock clock;
    NoUrls urls;
    QuietDialogs dialogs;
    app::AppEnvironment env;
    env.arguments = {"-rep"};  // no start-up warning
    env.settings = &settings;
    env.appDataFolder = dir.filePath("appdata").toStdString();
    env.programFolder = dir.path().toStdString();
    env.ports = &ports;
    env.clock = &clock;
    env.urlOpener = &urls;
    env.dialogs = &dialogs;
    {
      app::TfrmMain window(env);
      window.show();
      QCoreApplication::processEvents();

      // The event loop's heartbeat: the longest time between two of its ticks.
      QElapsedTimer beat;
      qint64 last = 0, longest = 0;
      QTimer heart;
      heart.setInterval(1);
      QObject::connect(&heart, &QTimer::timeout, [&] {
        const qint64 now = beat.elapsed();
        longest = std::max(longest, now - last);
        last = now;
      });
      QElapsedTimer run;
      run.start();
      beat.start();
      heart.start();
      window.ui()->btnStart->click();
      while (!(window.ui()->btnStart->isEnabled() && !window.state().gBusy) &&
             run.elapsed() < kRunLimitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      heart.stop();
      const double total = static_cast<double>(run.elapsed());
      const std::string status = window.ui()->statusText->text().toStdString();
      if (status.rfind("Successfully", 0) != 0 || dialogs.messages) {
        fprintf(stderr, "round %d: the update did not succeed (%s)\n", round + 1, status.c_str());
        return 1;
      }
      totals.push_back(total);
      gaps.push_back(static_cast<double>(longest));
      printf("round %d: %.0f ms, longest event-loop gap %lld ms\n", round + 1, total,
             static_cast<long long>(longest));
    }
    peer.Stop();
  }
  std::sort(totals.begin(), totals.end());
  std::sort(gaps.begin(), gaps.end());
  const double median = totals[totals.size() / 2];
  printf("whole type-7 update%s, median of %d: %.0f ms\n", pace ? " (paced)" : "", rounds, median);
  printf("mandated pauses: %d ms\n", mandated);
  for (const Pause& p : kMandatedPauses) printf("  %5d  %s\n", p.ms, p.what);
  printf("the program's own cost (line exchanges%s, the simulator's answers, drawing): %.0f ms\n",
         pace ? " at the line rate" : "", median - mandated);
  printf("longest event-loop gap: median %.0f ms, worst %.0f ms (target < 100 ms)\n",
         gaps[gaps.size() / 2], gaps.back());
  return 0;
}
