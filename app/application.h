// The application object of the updater and what it installs once it exists.
#pragma once

#include <QApplication>

namespace app {

// Shows an exception that escapes a handler with the standard critical box and goes on, as the
// updater's message loop always did.
class HalvApplication : public QApplication {
 public:
  HalvApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Sets the application title "HalvBSL", puts numbers back into "C" conventions (Qt takes the
// user's locale, and device commands and files must not get decimal commas) and installs the
// message pump through which long device pauses keep the window alive. Call after the
// application object exists.
void PrepareApplication();

// The pump hook: runs a nested event loop for maxWaitMs (0: processes what is pending).
void PumpQtEvents(void* context, uint32_t maxWaitMs);

}  // namespace app
