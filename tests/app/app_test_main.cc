// The dialog's tests share one QApplication, set up as the program sets up its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "app/torvane_app.h"

int main(int argc, char** argv) {
  // Headless unless the caller chose a platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  SetUpApplication(app);
  return RUN_ALL_TESTS();
}
