#include "app/app.hpp"
#include "dialogs/open_dialogs.hpp"
#include "shell/assets.hpp"
#include "shell/io.hpp"
#include "shell/window.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <memory>

namespace dwen::app {

namespace {

void set_window_icon() {
  if (const assets::EmbeddedFile *file = assets::asset_lookup("img/icon-512.png")) {
    const QImage image = assets::decode_image(*file);
    if (!image.isNull()) {
      QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
    }
  }
}

}  // namespace

void prepare_engine(QQmlEngine &engine) {
  engine.addImportPath(QStringLiteral("qrc:/"));
  engine.addImageProvider(QStringLiteral("dwen-asset"),
                          new assets::AssetImageProvider(assets::AssetImageProvider::Kind::File));
  engine.addImageProvider(QStringLiteral("dwen-icon"),
                          new assets::AssetImageProvider(assets::AssetImageProvider::Kind::Icon));
  // The dialogs a workspace opens itself.
  dialog::register_dialog_builders();
}

void start_views(QQmlApplicationEngine &engine, QQuickWindow *window) {
  // The UI kit's style comes from the embedded qtquickcontrols2.conf, read when the first view
  // that uses the kit loads.
  prepare_engine(engine);
  if (!assets::register_text_fonts()) {
    io::fatal("the bundled fonts load");
  }
  // The app view: the stored accounts and servers. The views follow once the accounts are read
  // (off the UI thread) and applied, so that the stored servers' first loads are out on the I/O
  // runtime while the views and the emoji font are made; and the views are made once, with the
  // rail and the content the accounts give.
  auto *app = new DwenApp(window);
  window->setProperty("app", QVariant::fromValue<QObject *>(app));
  const auto views = [window] {
    window->setProperty("viewsWanted", true);
    if (!assets::register_emoji_font()) {
      io::fatal("the bundled fonts load");
    }
    // Decoding the 512 px icon is not worth delaying anything for: it is set once the views are
    // in.
    QTimer::singleShot(0, window, set_window_icon);
  };
  if (app->loaded()) {
    after_first_frame(window, views);
    return;
  }
  auto held = std::make_shared<QMetaObject::Connection>();
  *held = QObject::connect(app, &DwenApp::changed, window, [app, window, views, held] {
    if (!app->loaded()) {
      return;
    }
    QObject::disconnect(*held);
    // After the rest of the accounts' start (every stored server opening), not inside it.
    QTimer::singleShot(0, window, views);
  });
}

QQuickWindow *start_app(QQmlApplicationEngine &engine) {
  return start_window(engine, start_views);
}

}  // namespace dwen::app
