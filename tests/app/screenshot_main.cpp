// Takes a picture of the real main window as the window manager shows it: starts the window with
// the production services (so HALVBSL_SYSFS_ROOT and HALVBSL_DEV_DIR present the ports), waits
// until it is decorated and painted, and saves the screen around its frame as a PNG.
// Usage: halv_screenshot OUTPUT.png [DELAY_MS]
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/main_form.h"
#include "app/qt_services.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: halv_screenshot OUTPUT.png [DELAY_MS]\n");
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  const int delay = argc > 2 ? atoi(argv[2]) : 1500;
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
  QTimer::singleShot(delay, [&] {
    const QRect frame = window.frameGeometry();
    QPixmap shot =
        window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    rc = shot.save(output, "PNG") ? 0 : 1;
    if (rc != 0) fprintf(stderr, "halv_screenshot: could not write %s\n", argv[1]);
    window.hide();
    application.quit();
  });
  application.exec();
  return rc;
}
