// The desktop program itself (its main's code, linked as it is and beside its views module), up
// to its first frame. With DWEN_STARTUP_OPEN=n it keeps running after that frame until n servers
// of the rail are open, and then prints "loaded <resident kB>". With DWEN_STARTUP_PAGE=1 it keeps
// running until the first frame that draws the rows of the first page of the active server's
// open conversation, and then prints "page <resident kB>". With DWEN_STARTUP_IDLE=s it measures
// the window left idle for s seconds after that page, with the composer focused (report_idle).
#include "shell/program.hpp"
#include "first_frame.hpp"

#include "dwen/testing/quick_items.hpp"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QQuickItem>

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

// Whether the active server's workspace holds the first page of its open conversation: the
// app view's content workspace, its open list loaded and holding messages.
bool page_applied(QQuickWindow *window) {
  QObject *app = window->property("app").value<QObject *>();
  if (app == nullptr) {
    return false;
  }
  QObject *workspace = app->property("contentWorkspace").value<QObject *>();
  if (workspace == nullptr) {
    return false;
  }
  QObject *list = workspace->property("openList").value<QObject *>();
  return list != nullptr && list->property("loaded").toBool() &&
         list->property("count").toInt() > 0;
}

// Whether the pane's message list view stands with the rows of the applied page: shown, as
// many rows as the open list holds, and the newest of them made, built from its message and
// inside the view (where the list stands at its end, as a person first sees it). A list that is
// loaded while its views are still being made, or whose rows are not made yet, is not drawn.
bool page_rows_made(QQuickWindow *window) {
  if (!page_applied(window)) {
    return false;
  }
  static QPointer<QQuickItem> view;
  if (view.isNull()) {
    view = dwen::testing::find_item(window->contentItem(), QStringLiteral("pane-messages-list"));
  }
  if (view.isNull() || !view->isVisible() || view->width() <= 0 || view->height() <= 0) {
    return false;
  }
  QObject *app = window->property("app").value<QObject *>();
  QObject *workspace = app->property("contentWorkspace").value<QObject *>();
  const int count = workspace->property("openList").value<QObject *>()->property("count").toInt();
  if (view->property("count").toInt() != count) {
    return false;
  }
  QQuickItem *newest = nullptr;
  if (!QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, newest),
                                 Q_ARG(int, count - 1)) ||
      newest == nullptr || !newest->isVisible() || newest->height() <= 0 ||
      newest->property("row").toMap().isEmpty()) {
    return false;
  }
  const qreal top = view->property("contentY").toReal();
  return newest->y() < top + view->height() && newest->y() + newest->height() > top;
}

// With DWEN_STARTUP_TRACE set, the milliseconds from the start of main to each step on the way
// to the first page, on standard error: where the time between the first frame and the page goes.
// Each line ends with the step's CLOCK_MONOTONIC time ("@seconds.nanoseconds"), by which a
// profile recorded on that clock (perf record -k CLOCK_MONOTONIC) is cut into the steps.
void trace(const char *step) {
  static const bool on = std::getenv("DWEN_STARTUP_TRACE") != nullptr;
  static QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  if (on) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "%8.1f ms  %s  @%ld.%09ld\n",
                 static_cast<double>(clock.nsecsElapsed()) / 1e6, step, long(now.tv_sec),
                 long(now.tv_nsec));
  }
}

void trace_steps(QQuickWindow *window) {
  struct Seen {
    bool frame = false, app = false, views = false, workspace = false, list = false, rows = false;
  };
  auto seen = std::make_shared<Seen>();
  QObject::connect(window, &QQuickWindow::afterAnimating, window, [window, seen] {
    QObject *app = window->property("app").value<QObject *>();
    if (app != nullptr && !seen->app) {
      seen->app = true;
      trace("the app view is made (views module in, stored accounts read)");
    }
    QObject *workspace =
        app != nullptr ? app->property("contentWorkspace").value<QObject *>() : nullptr;
    if (workspace != nullptr && !seen->workspace) {
      seen->workspace = true;
      trace("the active server is open (first load applied, workspace built)");
    }
    QObject *list =
        workspace != nullptr ? workspace->property("openList").value<QObject *>() : nullptr;
    if (list != nullptr && list->property("loaded").toBool() && !seen->list) {
      seen->list = true;
      trace("the first page is applied");
    }
    if (seen->list && !seen->rows && page_rows_made(window)) {
      seen->rows = true;
      trace("the first page's rows are made (drawn in this frame)");
    }
  });
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, seen] {
    if (!seen->frame) {
      seen->frame = true;
      trace("first frame");
    }
    if (seen->app && !seen->views && window->property("viewsWanted").toBool()) {
      seen->views = true;
      trace("first frame of the views");
    }
  });
}

// Each frame is prepared in this order: the items' polish (where a list makes its rows), then
// afterAnimating, then the scene's sync: rows that stand at afterAnimating are in that frame,
// whose swap is then reported.
void report_when_page_drawn(QQuickWindow *window) {
  auto in_frame = std::make_shared<bool>(false);
  QObject::connect(window, &QQuickWindow::afterAnimating, window, [window, in_frame] {
    if (!*in_frame && page_rows_made(window)) {
      *in_frame = true;
    }
  });
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [in_frame] {
    if (*in_frame) {
      *in_frame = false;  // reported once
      trace("the frame with the first page's rows is out");
      report("page");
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
    if (*state == 0 && page_rows_made(window)) {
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
      std::printf("idle %ld\n", long(used * 100 * 1000 + 0.5));
      std::fflush(stdout);
      QCoreApplication::exit(0);
    });
  });
}

}  // namespace

int main(int argc, char **argv) {
  trace("main");
  const char *wanted = std::getenv("DWEN_STARTUP_OPEN");
  const int open_wanted = wanted != nullptr ? std::atoi(wanted) : 0;
  const char *page = std::getenv("DWEN_STARTUP_PAGE");
  const bool page_wanted = page != nullptr && *page == '1';
  const char *idle = std::getenv("DWEN_STARTUP_IDLE");
  const int idle_seconds = idle != nullptr ? std::atoi(idle) : 0;
  return dwen::app::program_main(argc, argv, [open_wanted, page_wanted,
                                              idle_seconds](QQuickWindow *window) {
    trace("window made");
    trace_steps(window);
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
