// The desktop program's main, linked as the program is and run beside its views module, that
// reports on standard output what its start did: at the first frame, whether the views had made
// the app view by then and which of the views' and the core's libraries were loaded (the module
// loads meanwhile): "first-frame app-view:none libs:<names>" or "…libs:none"; once the views
// stand and the stored accounts are read, the app view's content ("views <content>") and its
// message line ("message <text>", empty when there is none), and then it quits.
#include "shell/program.hpp"

#include "dwen/testing/quick_items.hpp"

#include <QCoreApplication>
#include <QQuickItem>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string loaded_of_note() {
  std::string names;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    for (const char *name :
         {"libdwen-views.so", "libcurl", "libgnutls", "libngtcp2", "libboost_json", "libssl"}) {
      if (line.find(name) != std::string::npos && names.find(name) == std::string::npos) {
        names += names.empty() ? name : std::string(" ") + name;
      }
    }
  }
  return names.empty() ? "none" : names;
}

}  // namespace

int main(int argc, char **argv) {
  return dwen::shell::program_main(argc, argv, [](QQuickWindow *window) {
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window] {
      QObject *app = window->property("app").value<QObject *>();
      static bool first = true;
      if (first) {
        first = false;
        std::printf("first-frame app-view:%s libs:%s\n", app != nullptr ? "made" : "none",
                    loaded_of_note().c_str());
        std::fflush(stdout);
      }
      if (app != nullptr && app->property("loaded").toBool() &&
          dwen::testing::find_item(window->contentItem(), "app-views") != nullptr) {
        std::printf("views %s\n", qPrintable(app->property("content").toString()));
        std::printf("message %s\n", qPrintable(app->property("message").toString()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
      }
    });
  });
}
