// The desktop client's own start-up path, up to its first frame.
#include "shell/window.hpp"
#include "first_frame.hpp"

#include "dwen/core/api.hpp"
#include "dwen/i18n/i18n.hpp"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <string>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

int main(int argc, char **argv) {
  dwen::core::api::set_client_name(std::string(dwen::app::client_name));
  dwen::i18n::set_locale(dwen::i18n::detect_locale());
  QGuiApplication application(argc, argv);
  QQmlApplicationEngine engine;
  report_first_frame(dwen::app::start_app(engine));
  return QGuiApplication::exec();
}
