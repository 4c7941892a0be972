// The tests that need a window manager: run on an X server of their own (Xvfb) with openbox, by
// scripts/xvfb-test.sh, under the xcb platform.
#include <gtest/gtest.h>

#include "app/application.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  app::HalvApplication application(argc, argv);
  app::PrepareApplication();
  return RUN_ALL_TESTS();
}
