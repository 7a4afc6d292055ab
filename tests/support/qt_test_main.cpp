#include <QGuiApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
  // Tests never need a real display unless they ask for one (the Xvfb screenshots do).
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
