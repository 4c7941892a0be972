// The window tests run in one application object, offscreen unless the caller chose a platform,
// and under a German locale: a decimal comma would show wherever numbers leave "C" conventions.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  testing::InitGoogleTest(&argc, argv);
  app::HalvApplication application(argc, argv);
  app::PrepareApplication();
  return RUN_ALL_TESTS();
}
