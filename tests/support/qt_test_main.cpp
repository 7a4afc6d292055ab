#include <QGuiApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define DWEN_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DWEN_LEAK_CHECK 1
#endif
#endif
#ifdef DWEN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char **argv) {
  // Tests never need a real display unless they ask for one (the Xvfb screenshots do).
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
#ifdef DWEN_LEAK_CHECK
  // Leaks are looked for once the tests are done, while the application and the libraries it
  // loaded still stand (in place of the check at exit). Closing the X display unloads the OpenGL
  // driver, whose own globals hold a few allocations it never frees; once it is unloaded those
  // would read as leaks that no suppression can name. Whatever the tests leaked is unreachable
  // either way and is reported here.
  __lsan_do_leak_check();
#endif
  return result;
}
