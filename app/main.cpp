// The updater's entry point: the application object, the main window, the message loop.
#include <exception>

#include "app/application.h"
#include "app/main_form.h"
#include "app/qt_services.h"
#include "web/form/message_box.h"

int main(int argc, char** argv) {
  app::HalvApplication application(argc, argv);
  // Runs after the application object exists, since it sets that object's name and pump.
  app::PrepareApplication();
  try {
    // services outlives frmMain, which is destroyed first at the end of the try block.
    app::ProductionServices services;
    app::TfrmMain frmMain(services.Environment(QCoreApplication::arguments()));
    // The dialogs get their owner only after the window exists.
    services.dialogs.SetOwner(&frmMain);
    frmMain.show();
    application.exec();
  } catch (const std::exception& e) {
    halvqt::LineMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                               QString::fromUtf8(e.what()), QMessageBox::Ok, nullptr);
    box.exec();
  }
  return 0;
}
