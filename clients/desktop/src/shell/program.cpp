#include "shell/program.hpp"

#include "shell/io.hpp"
#include "shell/window.hpp"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace dwen::app {

namespace {

// The views module's entry (views_module.cpp).
using ModuleEntry = void (*)(QQmlApplicationEngine *, QQuickWindow *);
constexpr const char *module_entry = "dwen_start_views";

// Loads the views module into a scope of its own, so that its ~60 libraries are neither looked
// up for the program's symbols nor for Qt's plugins, and hands it the window.
void load_views_module(QQmlApplicationEngine &engine, QQuickWindow *window) {
  const QDir bin(QCoreApplication::applicationDirPath());
  void *module = nullptr;
  for (const QString &path :
       {bin.filePath(QStringLiteral(DWEN_VIEWS_MODULE)),
        bin.filePath(QStringLiteral(DWEN_VIEWS_MODULE_FROM_BIN "/" DWEN_VIEWS_MODULE))}) {
    if (!QFileInfo::exists(path)) {
      continue;
    }
    module = dlopen(QFile::encodeName(QDir::cleanPath(path)).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
    }
    break;
  }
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
  QQuickWindow *window = start_window(engine, load_views_module);
  if (started) {
    started(window);
  }
  return QGuiApplication::exec();
}

}  // namespace dwen::app
