// Renders what a person sees to a PNG: the main window, or one view of the Dwen module shown
// alone in a window of the same size.
//
//   dwen_screenshot out.png                  the main window
//   dwen_screenshot out.png SignInView       a named view (its default properties)
//   dwen_screenshot out.png 'Avatar { seed: 3 }'   or a piece of QML
#include "shell/window.hpp"
#include "shell/assets.hpp"
#include "shell/chrome.hpp"
#include "shell/theme.hpp"

#include "dwen/i18n/i18n.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dwen_screenshot <out.png> [view]\n");
    return 2;
  }
  dwen::i18n::set_locale(dwen::i18n::detect_locale());
  QGuiApplication application(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);

  QQmlApplicationEngine engine;
  QQuickWindow *window = nullptr;
  if (argc < 3) {
    window = dwen::app::start_app(engine);
  } else {
    dwen::shell::init_ui_kit();
    if (!dwen::assets::register_fonts()) {
      std::fprintf(stderr, "dwen_screenshot: the bundled fonts do not load\n");
      return 1;
    }
    dwen::app::prepare_engine(engine);
    dwen::theme::apply_theme(dwen::chrome::shell().appearance());
    // A bare name fills the window; a text with braces is taken as QML as it stands.
    QByteArray view(argv[2]);
    if (!view.contains('{')) {
      view += " { anchors.fill: parent }";
    }
    const QByteArray source = "import QtQuick\nimport Dwen\nWindow {\n width: 1280; height: 800\n"
                              " visible: true; color: Theme.app_bg\n " +
                              view + "\n}\n";
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("screenshot.qml")));
    QObject *made = component.create();
    window = qobject_cast<QQuickWindow *>(made);
    if (window == nullptr) {
      std::fprintf(stderr, "dwen_screenshot: %s\n", qPrintable(component.errorString()));
      return 1;
    }
  }

  int result = 1;
  // A few frames in, so that images and fonts have arrived.
  int frames = 0;
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
    if (++frames == 3) {
      QTimer::singleShot(200, window, [&] {
        result = window->grabWindow().save(out) ? 0 : 1;
        QGuiApplication::quit();
      });
    }
    window->update();
  });
  window->update();
  QTimer::singleShot(15000, &application, [] { QGuiApplication::exit(1); });
  QGuiApplication::exec();
  if (result != 0) {
    std::fprintf(stderr, "dwen_screenshot: could not write %s\n", qPrintable(out));
  }
  return result;
}
