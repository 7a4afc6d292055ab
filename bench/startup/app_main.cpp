// The desktop program itself (its main's code, linked as it is and beside its views module), up
// to its first frame. With DWEN_STARTUP_OPEN=n it keeps running after that frame until n servers
// of the rail are open, and then prints "loaded <resident kB>". With DWEN_STARTUP_PAGE=1 it keeps
// running until the first frame that draws the rows of the first page of the active server's
// open conversation, and then prints "page <resident kB> <items> <items shown>" (the window's
// Qt Quick items then). With DWEN_STARTUP_IDLE=s it measures the window left idle for s seconds
// after that page, with the composer focused (report_idle). DWEN_STARTUP_TRACE is the program's
// own (program_main).
#include "shell/program.hpp"
#include "first_frame.hpp"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QTimer>
#include <QQuickItem>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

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

void report(const char *word) {
  std::printf("%s %ld\n", word, resident_kb());
  std::fflush(stdout);
  QCoreApplication::exit(0);
}

// Once the views module has given the window its app view (the program's code is only Qt's and
// the first frame's, so the app view is read through its QML properties), reports when
// `wanted` servers are open.
void report_when_open(QQuickWindow *window, int wanted) {
  const auto check = [wanted](const QAbstractItemModel *entries) {
    if (open_servers(*entries) >= wanted) {
      report("loaded");
    }
  };
  // The app view comes with the views, which draw frames of their own.
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, check] {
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
                     [entries, check] { check(entries); });
    check(entries);
  });
}

// Each frame is prepared in this order: the items' polish (where a list makes its rows), then
// afterAnimating, then the scene's sync: rows that stand at afterAnimating are in that frame,
// whose swap is then reported.
// The items in the window's tree (all, and those shown: each with every item above it visible).
struct Items {
  int all = 0;
  int shown = 0;
};
void count_items(const QQuickItem *item, bool shown, Items &items) {
  ++items.all;
  shown = shown && item->isVisible();
  items.shown += shown ? 1 : 0;
  for (const QQuickItem *child : item->childItems()) {
    count_items(child, shown, items);
  }
}

// Prints "page <resident kB> <items> <items shown>" once the frame with the page's rows is out.
void report_when_page_drawn(QQuickWindow *window) {
  auto in_frame = std::make_shared<bool>(false);
  auto items = std::make_shared<Items>();
  QObject::connect(window, &QQuickWindow::afterAnimating, window, [window, in_frame, items] {
    if (!*in_frame && dwen::shell::first_page_rows_made(window)) {
      *in_frame = true;
      count_items(window->contentItem(), true, *items);
    }
  });
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [in_frame, items] {
    if (*in_frame) {
      *in_frame = false;  // reported once
      std::printf("page %ld %d %d\n", resident_kb(), items->all, items->shown);
      std::fflush(stdout);
      QCoreApplication::exit(0);
    }
  });
}

// The process's processor time so far, all its threads, in seconds.
double cpu_seconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// With DWEN_STARTUP_IDLE=s: once the first page is drawn and a composer holds the keyboard (the
// open conversation's, focused as a person finds it), the window is left alone for s seconds;
// then prints "idle <thousandths of a per cent of one core used meanwhile>" and, on standard
// error, the frames drawn meanwhile.
void report_idle(QQuickWindow *window, int seconds) {
  auto state = std::make_shared<int>(0);  // 0 waiting for the page, 1 for the composer, 2 idle
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, state, seconds] {
    if (*state == 0 && dwen::shell::first_page_rows_made(window)) {
      *state = 1;
    }
    if (*state != 1) {
      return;
    }
    QQuickItem *focused = window->activeFocusItem();
    if (focused == nullptr || focused->objectName() != QStringLiteral("composer-input")) {
      return;
    }
    *state = 2;
    auto frames = std::make_shared<int>(0);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [frames] { ++*frames; });
    const double from = cpu_seconds();
    QTimer::singleShot(seconds * 1000, window, [from, frames, seconds] {
      const double used = (cpu_seconds() - from) / seconds;
      std::fprintf(stderr, "idle for %d s: %d frames, %.3f %% of a core\n", seconds, *frames,
                   used * 100);
      std::printf("idle %ld\n", std::lround(used * 100 * 1000));
      std::fflush(stdout);
      QCoreApplication::exit(0);
    });
  });
}

}  // namespace

int main(int argc, char **argv) {
  const char *wanted = std::getenv("DWEN_STARTUP_OPEN");
  const int open_wanted = wanted != nullptr ? std::atoi(wanted) : 0;
  const char *page = std::getenv("DWEN_STARTUP_PAGE");
  const bool page_wanted = page != nullptr && *page == '1';
  const char *idle = std::getenv("DWEN_STARTUP_IDLE");
  const int idle_seconds = idle != nullptr ? std::atoi(idle) : 0;
  return dwen::shell::program_main(
      argc, argv, [open_wanted, page_wanted, idle_seconds](QQuickWindow *window) {
        report_first_frame(window, open_wanted == 0 && !page_wanted && idle_seconds <= 0);
        if (idle_seconds > 0) {
          report_idle(window, idle_seconds);
        }
        if (open_wanted > 0) {
          report_when_open(window, open_wanted);
        }
        if (page_wanted) {
          report_when_page_drawn(window);
        }
      });
}
