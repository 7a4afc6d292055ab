// A program that shows one notification and ends while the notification service has not answered
// it: the test that starts it holds the answer, and writes a line to the program's input once the
// service has the call. At exit, after the application object has gone, the program writes how
// many notification threads are still at work.
#include "shell/notifications.hpp"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  dwen::notifications::notify({"probe", "held by the service"});
  std::string line;
  std::getline(std::cin, line);
  // Registered once the service has the call, so after the bus's own teardown at exit was: this
  // runs before that teardown.
  std::atexit([] {
    std::printf("notification threads at exit: %zu\n", dwen::notifications::live_notifications());
    std::fflush(stdout);
  });
  return 0;
}
