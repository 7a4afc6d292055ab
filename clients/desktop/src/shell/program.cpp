#include "shell/program.hpp"

#include "shell/io.hpp"
#include "shell/window.hpp"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include <dlfcn.h>

#include <cstdio>
#include <future>
#include <string>

namespace dwen::app {

namespace {

// The views module's entry (views_module.cpp).
using ModuleEntry = void (*)(QQmlApplicationEngine *, QQuickWindow *);
constexpr const char *module_entry = "dwen_start_views";

// Where the views module may be: beside the program (a build folder), then the install's library
// folder.
QStringList module_paths() {
  const QDir bin(QCoreApplication::applicationDirPath());
  return {QDir::cleanPath(bin.filePath(QStringLiteral(DWEN_VIEWS_MODULE))),
          QDir::cleanPath(bin.filePath(QStringLiteral(DWEN_VIEWS_MODULE_FROM_BIN
                                                      "/" DWEN_VIEWS_MODULE)))};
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

}  // namespace

int program_main(int argc, char **argv, const std::function<void(QQuickWindow *)> &started) {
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
  module = std::async(std::launch::async | std::launch::deferred, open_views_module,
                      module_paths());
  if (started) {
    started(window);
  }
  return QGuiApplication::exec();
}

}  // namespace dwen::app
