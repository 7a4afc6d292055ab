#include "shell/window.hpp"

#include "dwen/core/api/api.hpp"
#include "dwen/i18n/i18n.hpp"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <string>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

int main(int argc, char **argv) {
  dwen::core::api::set_client_name(std::string(dwen::app::client_name));
  dwen::i18n::set_locale(dwen::i18n::detect_locale());

  QGuiApplication::setApplicationName(QStringLiteral("Dwen"));
  QGuiApplication::setOrganizationName(QStringLiteral("Kestrum"));
  QGuiApplication application(argc, argv);

  QQmlApplicationEngine engine;
  dwen::app::start_app(engine);
  return QGuiApplication::exec();
}
