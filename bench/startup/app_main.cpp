// The desktop program itself (its main's code, linked as it is and beside its views module), up
// to its first frame. With DWEN_STARTUP_OPEN=n it keeps running after that frame until n servers
// of the rail are open, and then prints "loaded <resident kB>".
#include "shell/program.hpp"
#include "first_frame.hpp"

#include <QAbstractItemModel>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// The number of the rail entries' `state` role for an open server (app::ServerState::Open).
constexpr int open_state = 1;

int open_servers(const QAbstractItemModel &entries) {
  const int role = entries.roleNames().key("state", -1);
  int open = 0;
  for (int row = 0; row < entries.rowCount(); ++row) {
    open += entries.data(entries.index(row, 0), role).toInt() == open_state ? 1 : 0;
  }
  return open;
}

// Once the views module has given the window its app view (the program's code is only Qt's and
// the first frame's, so the app view is read through its QML properties), reports when
// `wanted` servers are open.
void report_when_open(QQuickWindow *window, int wanted) {
  const auto report = [wanted](const QAbstractItemModel *entries) {
    if (open_servers(*entries) >= wanted) {
      std::printf("loaded %ld\n", resident_kb());
      std::fflush(stdout);
      QCoreApplication::exit(0);
    }
  };
  // The app view comes with the views, which draw frames of their own.
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, report] {
    static bool watching = false;
    QObject *app = window->property("app").value<QObject *>();
    if (watching || app == nullptr) {
      return;
    }
    auto *entries = qobject_cast<QAbstractItemModel *>(app->property("entries").value<QObject *>());
    if (entries == nullptr) {
      std::exit(1);
    }
    watching = true;
    QObject::connect(entries, &QAbstractItemModel::dataChanged, entries,
                     [entries, report] { report(entries); });
    report(entries);
  });
}

}  // namespace

int main(int argc, char **argv) {
  const char *wanted = std::getenv("DWEN_STARTUP_OPEN");
  const int open_wanted = wanted != nullptr ? std::atoi(wanted) : 0;
  return dwen::app::program_main(argc, argv, [open_wanted](QQuickWindow *window) {
    report_first_frame(window, open_wanted == 0);
    if (open_wanted > 0) {
      report_when_open(window, open_wanted);
    }
  });
}
