#include "shell/program.hpp"

#include "shell/io.hpp"
#include "shell/window.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

namespace dwen::shell {

namespace {

// The views module's entry (views_module.cpp).
using ModuleEntry = void (*)(QQmlApplicationEngine *, QQuickWindow *);
constexpr const char *module_entry = "dwen_start_views";

// Where the views module may be: beside the program (a build folder), then the install's library
// folder.
QStringList module_paths() {
  const QDir bin(QCoreApplication::applicationDirPath());
  return {QDir::cleanPath(bin.filePath(QStringLiteral(DWEN_VIEWS_MODULE))),
          QDir::cleanPath(
              bin.filePath(QStringLiteral(DWEN_VIEWS_MODULE_FROM_BIN "/" DWEN_VIEWS_MODULE)))};
}

// Loads the views module (its ~60 libraries, its relocations and its static set-up) into a scope
// of its own, so that those libraries are neither looked up for the program's symbols nor for
// Qt's plugins. It runs on a thread of its own while the first frame is drawn: the module's
// static set-up only registers with Qt's locked registries (types, resources, cached units); its
// QML plugin, which goes into Qt's unlocked list of static plugins, is registered by its entry on
// the UI thread. Answers the module, or null with the loader's reason on standard error.
void *open_views_module(const QStringList &paths) {
  for (const QString &path : paths) {
    if (!QFileInfo::exists(path)) {
      continue;
    }
    void *module = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
    }
    return module;
  }
  return nullptr;
}

// Hands the loaded module the window, on the UI thread once the first frame is out.
void enter_views_module(void *module, QQmlApplicationEngine &engine, QQuickWindow *window) {
  auto entry =
      module != nullptr ? reinterpret_cast<ModuleEntry>(dlsym(module, module_entry)) : nullptr;
  if (entry == nullptr) {
    io::fatal("the views module loads (" DWEN_VIEWS_MODULE ")");
  }
  entry(&engine, window);
}

// ---- The start-up trace (DWEN_STARTUP_TRACE) ----

bool tracing() {
  static const bool on = std::getenv("DWEN_STARTUP_TRACE") != nullptr;
  return on;
}

// One line on standard error: the milliseconds since the first step (main's), the step, and its
// CLOCK_MONOTONIC time.
void trace(const char *step) {
  static QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "%8.1f ms  %s  @%ld.%09ld\n",
               static_cast<double>(clock.nsecsElapsed()) / 1e6, step, long(now.tv_sec),
               long(now.tv_nsec));
}

// The app view's active workspace, read through the QML properties (the program's own code is
// Qt's and the first frame's: the views are the module's), or null.
QObject *content_workspace(QQuickWindow *window) {
  QObject *app = window->property("app").value<QObject *>();
  return app != nullptr ? app->property("contentWorkspace").value<QObject *>() : nullptr;
}

QObject *open_list(QObject *workspace) {
  return workspace != nullptr ? workspace->property("openList").value<QObject *>() : nullptr;
}

QQuickItem *find_item(QQuickItem *root, const QString &name) {
  if (root == nullptr || root->objectName() == name) {
    return root;
  }
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = find_item(child, name)) {
      return found;
    }
  }
  return nullptr;
}

// Runs a function on a signal named by its signature (one of a QML object's, whose type the
// program does not know).
class Hook : public QObject {
  Q_OBJECT

 public:
  Hook(QObject *sender, const char *signal, std::function<void()> run)
      : QObject(sender), run_(std::move(run)) {
    connect(sender, signal, this, SLOT(fire()));
  }

 public slots:
  void fire() { run_(); }

 private:
  std::function<void()> run_;
};

// Traces each step on the way to the first page once: the app view and the active server's
// state as the app view says them (followed through its QML properties), the rest at frames.
void trace_steps(QQuickWindow *window) {
  struct Seen {
    bool frame = false, app = false, opening = false, views = false, views_made = false,
         workspace = false, list = false, rows = false, drawn = false;
  };
  auto seen = std::make_shared<Seen>();
  const auto follow_app = [window, seen] {
    QObject *app = window->property("app").value<QObject *>();
    if (app == nullptr || seen->app) {
      return;
    }
    seen->app = true;
    trace("the app view is made (views module in)");
    const auto content = [app, seen] {
      const QString shown = app->property("content").toString();
      if (shown == QStringLiteral("opening") && !seen->opening) {
        seen->opening = true;
        trace("the active server opens (stored accounts read, its first load sent)");
      }
      if (shown == QStringLiteral("open") && !seen->workspace) {
        seen->workspace = true;
        trace("the active server is open (first load applied, workspace built)");
      }
    };
    new Hook(app, SIGNAL(changed()), content);
    content();
  };
  new Hook(window, SIGNAL(appChanged()), follow_app);
  if (QQuickItem *views = find_item(window->contentItem(), QStringLiteral("app-views-loader"))) {
    new Hook(views, SIGNAL(loaded()), [seen] {
      if (!seen->views_made) {
        seen->views_made = true;
        trace("the views are made");
      }
    });
  }
  QObject::connect(window, &QQuickWindow::afterAnimating, window, [window, seen] {
    QObject *list = open_list(content_workspace(window));
    if (list != nullptr && list->property("loaded").toBool() && !seen->list) {
      seen->list = true;
      trace("the first page is applied");
    }
    if (seen->list && !seen->rows && first_page_rows_made(window)) {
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
    if (seen->rows && !seen->drawn) {
      seen->drawn = true;
      trace("the frame with the first page's rows is out");
    }
  });
}

}  // namespace

bool first_page_rows_made(QQuickWindow *window) {
  QObject *list = open_list(content_workspace(window));
  if (list == nullptr || !list->property("loaded").toBool()) {
    return false;
  }
  const int count = list->property("count").toInt();
  if (count <= 0) {
    return false;
  }
  static QPointer<QQuickItem> view;
  if (view.isNull()) {
    view = find_item(window->contentItem(), QStringLiteral("pane-messages-list"));
  }
  if (view.isNull() || !view->isVisible() || view->width() <= 0 || view->height() <= 0 ||
      view->property("count").toInt() != count) {
    return false;
  }
  QQuickItem *newest = nullptr;
  if (!QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, newest),
                                 Q_ARG(int, count - 1)) ||
      newest == nullptr || !newest->isVisible() || newest->height() <= 0 ||
      newest->property("row").value<QObject *>() == nullptr) {
    return false;
  }
  const qreal top = view->property("contentY").toReal();
  return newest->y() < top + view->height() && newest->y() + newest->height() > top;
}

int program_main(int argc, char **argv, const std::function<void(QQuickWindow *)> &started) {
  if (tracing()) {
    trace("main");
  }
  QGuiApplication::setApplicationName(QStringLiteral("Dwen"));
  QGuiApplication::setOrganizationName(QStringLiteral("Kestrum"));
  QGuiApplication application(argc, argv);

  QQmlApplicationEngine engine;
  // The module loads while the first frame is drawn; the views wait for it once that frame is
  // out. It starts once the window is made: the loader's lock, held through the whole load,
  // would otherwise hold up the plugins the application and the window load for themselves.
  // (Returning waits for the load too. Without a thread to spare, it loads when the views ask
  // for it.)
  std::future<void *> module;
  QQuickWindow *window = start_window(engine, [&module](QQmlApplicationEngine &e, QQuickWindow *w) {
    enter_views_module(module.get(), e, w);
  });
  module =
      std::async(std::launch::async | std::launch::deferred, open_views_module, module_paths());
  if (tracing() && window != nullptr) {
    trace("window made");
    trace_steps(window);
  }
  if (started) {
    started(window);
  }
  return QGuiApplication::exec();
}

}  // namespace dwen::shell

#include "program.moc"
