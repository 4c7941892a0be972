#include "app/application.h"

#include <QEventLoop>
#include <QTimer>
#include <clocale>
#include <exception>

#include "comm/waits.h"
#include "web/form/message_box.h"

namespace app {

HalvApplication::HalvApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool HalvApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    halvqt::LineMessageBox box(QMessageBox::Critical, applicationName(),
                               QString::fromUtf8(e.what()), QMessageBox::Ok, nullptr);
    box.exec();
  }
  return false;
}

void PumpQtEvents(void*, uint32_t maxWaitMs) {
  if (!QCoreApplication::instance()) return;
  if (maxWaitMs == 0) {  // a look in the middle of a wait: what is pending, nothing more
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  QEventLoop loop;
  // Precise: a coarse timer may end a pause of seconds up to 5 % late.
  QTimer::singleShot(static_cast<int>(maxWaitMs), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

void PrepareApplication() {
  QCoreApplication::setApplicationName("HalvBSL");
  setlocale(LC_NUMERIC, "C");
  HSSetPumpHook(&PumpQtEvents, nullptr);
}

}  // namespace app
