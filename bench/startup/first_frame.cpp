/*
 * Hooks the window's first swapped frame, once, to print the resident memory that Linux's /proc
 * reports.
 */
#include "first_frame.hpp"

#include <QGuiApplication>

#include <cstdio>
#include <fstream>
#include <string>

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      // Skips the padding and stops at the unit: "VmRSS:   5120 kB" gives 5120.
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

void report_first_frame(QQuickWindow *window, bool quit) {
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [quit] {
        std::printf("frame %ld\n", resident_kb());
        // Piped stdout is block-buffered: unflushed, the line would stay unseen while the program
        // keeps running.
        std::fflush(stdout);
        if (quit) {
          QCoreApplication::exit(0);
        }
      },
      Qt::SingleShotConnection);
}
