// Takes a picture of the real main window as the window manager shows it: starts the window with
// the production services (so HALVBSL_SYSFS_ROOT and HALVBSL_DEV_DIR present the ports), waits
// until it is decorated and painted, and saves the screen around its frame as a PNG.
// With --after-update it first clicks Start and waits until the run has ended (against an
// instrument that can be updated, such as halvsim's "updatable"), answering every message box
// with its default button, so that the picture shows the window after the run.
// With --mid-upload the run is started the same way and the picture is taken once the progress
// bar has passed its middle, in the upload; the run then goes on to its end.
// With --unfinished-question the picture shows the "Unfinished Update" question over the window,
// asked through the production dialog service, and the question is then cancelled.
// Usage: halv_screenshot [--after-update | --mid-upload | --unfinished-question] OUTPUT.png
//        [DELAY_MS]
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/application.h"
#include "app/main_form.h"
#include "app/qt_services.h"
#include "app/settings_file_texts.h"
#include "tests/support/box_lines.h"
#include "ui_mainwindow.h"

namespace {

constexpr int kRunLimitMs = 300000;  // a paced run of the built-in image takes about 150 s

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool midUpload = argc > 1 && strcmp(argv[1], "--mid-upload") == 0;
  const bool afterUpdate = midUpload || (argc > 1 && strcmp(argv[1], "--after-update") == 0);
  const bool question = argc > 1 && strcmp(argv[1], "--unfinished-question") == 0;
  if (afterUpdate || question) ++first;
  if (argc <= first) {
    fprintf(stderr,
            "usage: halv_screenshot [--after-update | --mid-upload | --unfinished-question] "
            "OUTPUT.png [DELAY_MS]\n");
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[first]);
  const int delay = argc > first + 1 ? atoi(argv[first + 1]) : 1500;
  app::HalvApplication application(argc, argv);
  app::PrepareApplication();
  app::ProductionServices services;
  app::TfrmMain window(services.Environment(QStringList{"HalvBSL"}));
  services.dialogs.SetOwner(&window);
  window.show();
  // A picture of the idle window: no start-up message on top of it.
  window.timerEraseWarn->stop();
  window.tWebCheck->stop();
  int rc = 1;
  auto save = [&] {
    const QRect frame = window.frameGeometry();
    QPixmap shot =
        window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    rc = shot.save(output, "PNG") ? 0 : 1;
    if (rc != 0) fprintf(stderr, "halv_screenshot: could not write %s\n", argv[first]);
  };
  auto shoot = [&] {
    if (!midUpload) save();
    window.hide();
    application.quit();
  };
  if (question) {
    // The box once it is active and painted, with the window under it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isActiveWindow()) return;
      poll.stop();
      QTimer::singleShot(delay, box, [&, box] {
        const QRect area = window.frameGeometry().united(testsupport::OnScreen(box));
        QPixmap shot =
            window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        rc = shot.save(output, "PNG") ? 0 : 1;
        if (rc != 0) fprintf(stderr, "halv_screenshot: could not write %s\n", argv[first]);
        box->button(QMessageBox::Cancel)->click();
      });
    });
    QTimer::singleShot(delay, [&] {
      poll.start(50);
      // A user's data folder rather than the picture's temporary one.
      const std::string name = window.state().gDisplayName;
      const app::LeftFile file{"QP-01234", "/home/maria.gonzalez/.local/share/Halvorn/HalvBSL/" +
                                               name + ".settings.txt"};
      services.dialogs.AskOkCancel(app::UnfinishedUpdateQuestion(window.Caption(), name, file,
                                                                 false, true),
                                   "Unfinished Update");
      window.hide();
      application.quit();
    });
    application.exec();
    return rc;
  }
  if (!afterUpdate) {
    QTimer::singleShot(delay, shoot);
    application.exec();
    return rc;
  }

  Ui::TfrmMain* u = window.ui();
  // The upload reports every frame and lets the window repaint: a short poll meets it there.
  QTimer middle;
  bool saved = false;
  QObject::connect(&middle, &QTimer::timeout, [&] {
    if (saved || !window.state().gBusy || u->statusBar->value() < 50) return;
    saved = true;
    middle.stop();
    save();
  });
  if (midUpload) middle.start(5);
  QTimer watch;
  int waited = 0;
  bool started = false;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    waited += watch.interval();
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      fprintf(stderr, "halv_screenshot: answered \"%s\": %s\n",
              qPrintable(box->windowTitle()), qPrintable(box->text()));
      if (QAbstractButton* b = box->defaultButton()) b->click();
      return;
    }
    if (!started) {
      if (!u->btnStart->isEnabled()) return;
      started = true;
      u->btnStart->click();
      return;
    }
    const bool ended = u->btnStart->isEnabled() && !window.state().gBusy;
    if (ended || waited > kRunLimitMs) {
      watch.stop();
      if (!ended) fprintf(stderr, "halv_screenshot: the run did not end\n");
      if (midUpload && !saved) fprintf(stderr, "halv_screenshot: no picture in the upload\n");
      fprintf(stderr, "halv_screenshot: status \"%s\"\n", qPrintable(u->statusText->text()));
      QTimer::singleShot(delay, shoot);
    }
  });
  watch.start(100);
  application.exec();
  return rc;
}
