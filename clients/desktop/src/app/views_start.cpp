#include "app/app.hpp"
#include "shell/assets.hpp"
#include "shell/caret.hpp"
#include "shell/io.hpp"
#include "shell/window.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QQmlComponent>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>

namespace dwen::app {

namespace {

// The 512 px icon is decoded on a pool thread (a few milliseconds the UI thread spends on the
// views and the first page instead) and set on the UI thread.
void set_window_icon() {
  QThreadPool::globalInstance()->start([] {
    const assets::EmbeddedFile *file = assets::asset_lookup("img/icon-512.png");
    QImage image = file != nullptr ? assets::decode_image(*file) : QImage();
    if (image.isNull()) {
      return;
    }
    QMetaObject::invokeMethod(
        qApp,
        [image = std::move(image)] {
          QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
        },
        Qt::QueuedConnection);
  });
}

// The views a start draws first: the app's frame of views, then the workspace of an open server.
// They are compiled on the engine's loader thread (a Loader would compile them on the UI thread's
// behalf and have it wait) while the UI thread reads the fonts and the accounts, applies the
// first loads and makes the views before them. The component is kept with `holder`, and with it
// the compiled type in the engine's cache.
QQmlComponent *compile_ahead(QQmlEngine &engine, QObject *holder, const char *url) {
  return new QQmlComponent(&engine, QUrl(QString::fromLatin1(url)), QQmlComponent::Asynchronous,
                           holder);
}

// Runs `step` once `component` is compiled (or could not be: its Loader then says why).
void once_compiled(QQmlComponent *component, QObject *context, std::function<void()> step) {
  if (!component->isLoading()) {
    step();
    return;
  }
  QObject::connect(
      component, &QQmlComponent::statusChanged, context,
      [step = std::move(step)](QQmlComponent::Status) { step(); }, Qt::SingleShotConnection);
}

}  // namespace

void prepare_engine(QQmlEngine &engine) {
  engine.addImportPath(QStringLiteral("qrc:/"));
  engine.addImageProvider(QStringLiteral("dwen-asset"),
                          new assets::AssetImageProvider(assets::AssetImageProvider::Kind::File));
  engine.addImageProvider(QStringLiteral("dwen-icon"),
                          new assets::AssetImageProvider(assets::AssetImageProvider::Kind::Icon));
}

void start_views(QQmlApplicationEngine &engine, QQuickWindow *window) {
  // The UI kit's style comes from the embedded qtquickcontrols2.conf, which the kit read when the
  // window had its modules imported (KitImports.qml).
  prepare_engine(engine);
  // An idle window draws nothing: the caret rests a few seconds after the last input.
  caret::install();
  QQmlComponent *app_views = compile_ahead(engine, window, "qrc:/Dwen/app/AppViews.qml");
  // Every face, the colour emoji one too, is in before any text is laid out: each font added to
  // Qt's font database drops every font engine made so far, and every window lays out all of its
  // text again at its next frame.
  if (!assets::register_fonts()) {
    io::fatal("the bundled fonts load");
  }
  // The app view: the stored accounts and servers. The views follow once the accounts are read
  // (off the UI thread) and applied, so that the stored servers' first loads are out on the I/O
  // runtime while the views are made; and the views are made once, with the rail and the content
  // the accounts give.
  auto *app = new DwenApp(window);
  window->setProperty("app", QVariant::fromValue<QObject *>(app));
  const auto views = [&engine, window, app, app_views] {
    if (app->entryCount() > 0) {
      compile_ahead(engine, window, "qrc:/Dwen/app/WorkspaceView.qml");
      // The UI thread waits for the views' compile: meanwhile it makes the font engines the
      // workspace's first screen draws with.
      assets::warm_faces(assets::first_screen_faces(), window);
    }
    once_compiled(app_views, window, [window] {
      window->setProperty("viewsWanted", true);
      // The window's icon is not worth delaying anything for: it is set once the views are in.
      set_window_icon();
    });
  };
  if (app->loaded()) {
    shell::after_first_frame(window, views);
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
  return shell::start_window(engine, start_views);
}

}  // namespace dwen::app
