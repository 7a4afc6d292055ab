// The views module's entry, which the program calls once its main window's first frame is out
// (see program.cpp): the views' QML plugin, the core's set-up for this program, then the views.
#include "shell/window.hpp"

#include "dwen/core/api/api.hpp"
#include "dwen/i18n/i18n.hpp"

#include <QtPlugin>

#include <string>

// The Dwen QML module's plugin, which the entry registers (see program.cpp for why here).
extern const QStaticPlugin qt_static_plugin_DwenPlugin();

extern "C" [[gnu::visibility("default")]] void dwen_start_views(QQmlApplicationEngine *engine,
                                                                QQuickWindow *window) {
  qRegisterStaticPluginFunction(qt_static_plugin_DwenPlugin());
  dwen::core::api::set_client_name(std::string(dwen::shell::client_name));
  dwen::i18n::set_locale(dwen::i18n::detect_locale());
  dwen::app::start_views(*engine, window);
}
