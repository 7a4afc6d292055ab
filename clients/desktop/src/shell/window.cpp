#include "shell/window.hpp"

#include "dialogs/open_dialogs.hpp"
#include "shell/assets.hpp"
#include "shell/chrome.hpp"
#include "shell/io.hpp"
#include "shell/theme.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QQuickStyle>
#include <QScreen>
#include <QTimer>

namespace dwen::app {

namespace {

void set_window_icon() {
  if (const assets::EmbeddedFile *file = assets::asset_lookup("img/icon-512.png")) {
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar *>(file->contents.data()),
                       int(file->contents.size()));
    if (!image.isNull()) {
      QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
    }
  }
}

void centre(QQuickWindow *window) {
  const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    return;
  }
  const QRect area = screen->availableGeometry();
  QRect frame(QPoint(0, 0), window->size());
  frame.moveCenter(area.center());
  window->setPosition(frame.topLeft());
}

}  // namespace

void init_ui_kit() {
  QQuickStyle::setStyle(QStringLiteral("Basic"));
}

void prepare_engine(QQmlEngine &engine) {
  engine.addImportPath(QStringLiteral("qrc:/"));
  engine.addImageProvider(QStringLiteral("dwen-asset"),
                          new assets::AssetImageProvider(assets::AssetImageProvider::Kind::File));
  engine.addImageProvider(QStringLiteral("dwen-icon"),
                          new assets::AssetImageProvider(assets::AssetImageProvider::Kind::Icon));
  // The dialogs a workspace opens itself.
  dialog::register_dialog_builders();
}

QQuickWindow *open_main_window(QQmlApplicationEngine &engine) {
  prepare_engine(engine);

  // The palette is in place before anything draws, and follows the desktop's appearance.
  chrome::WindowShell &shell = chrome::shell();
  theme::apply_theme(shell.appearance());
  QObject::connect(&shell, &chrome::WindowShell::appearanceChanged, &engine,
                   [&shell] { theme::apply_theme(shell.appearance()); });

  engine.load(QUrl(QStringLiteral("qrc:/Dwen/shell/Main.qml")));
  if (engine.rootObjects().isEmpty()) {
    return nullptr;
  }
  auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
  if (window == nullptr) {
    return nullptr;
  }
  centre(window);
  return window;
}

QQuickWindow *start_app(QQmlApplicationEngine &engine) {
  // The id the window shell and the desktop match the window with (the .desktop file's name).
  QGuiApplication::setDesktopFileName(QString::fromLatin1(application_id));
  init_ui_kit();
  if (!assets::register_fonts()) {
    io::fatal("the bundled fonts load");
  }
  QQuickWindow *window = open_main_window(engine);
  if (window == nullptr) {
    io::fatal("the window opens");
  }
  // Closing the window ends the program, even while jobs are still running.
  // (By signature: the close event's type is not public.)
  QObject::connect(window, SIGNAL(closing(QQuickCloseEvent *)), qApp, SLOT(quit()));
  window->show();
  window->requestActivate();
  // Decoding the 512 px icon is not worth delaying the first frame for: it is set once that
  // frame is out, behind whatever else waits for it.
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [window] { QTimer::singleShot(0, window, set_window_icon); }, Qt::SingleShotConnection);
  return window;
}

}  // namespace dwen::app
