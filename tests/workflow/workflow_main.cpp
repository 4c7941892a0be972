// The test program's main: a QApplication on the offscreen platform for the tests that use
// widgets and actions, or one run of the updater without either.
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <gtest/gtest.h>

extern const char kUpdateChildFlag[];
int UpdateChildMain(int argc, char** argv);

int main(int argc, char** argv) {
  // One run of the updater in a process of its own, for the tests that kill it mid-run.
  if (argc > 1 && std::strcmp(argv[1], kUpdateChildFlag) == 0) return UpdateChildMain(argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
