// The desktop client's own start-up path, up to its first frame. With DWEN_STARTUP_OPEN=n it
// keeps running after that frame until n servers of the rail are open, and then prints
// "loaded <resident kB>".
#include "app/app.hpp"
#include "shell/window.hpp"
#include "first_frame.hpp"

#include "dwen/core/api/api.hpp"
#include "dwen/i18n/i18n.hpp"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>
#include <string>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

int main(int argc, char **argv) {
  dwen::core::api::set_client_name(std::string(dwen::app::client_name));
  dwen::i18n::set_locale(dwen::i18n::detect_locale());
  QGuiApplication application(argc, argv);
  QQmlApplicationEngine engine;
  const char *wanted = std::getenv("DWEN_STARTUP_OPEN");
  const int open_wanted = wanted != nullptr ? std::atoi(wanted) : 0;
  QQuickWindow *window = dwen::app::start_app(engine);
  report_first_frame(window, open_wanted == 0);
  if (open_wanted > 0) {
    auto *app = qobject_cast<dwen::app::DwenApp *>(window->property("app").value<QObject *>());
    if (app == nullptr) {
      return 1;
    }
    QObject::connect(app, &dwen::app::DwenApp::changed, app, [app, open_wanted] {
      int open = 0;
      for (const auto &entry : app->entries()) {
        open += entry.state == dwen::app::ServerState::Open ? 1 : 0;
      }
      if (open >= open_wanted) {
        std::printf("loaded %ld\n", resident_kb());
        std::fflush(stdout);
        QCoreApplication::exit(0);
      }
    });
  }
  return QGuiApplication::exec();
}
