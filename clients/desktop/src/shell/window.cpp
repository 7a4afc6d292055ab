#include "shell/window.hpp"

#include "shell/chrome.hpp"
#include "shell/io.hpp"
#include "shell/scene_graph.hpp"
#include "shell/theme.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QScreen>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace dwen::shell {

namespace {

// The class X11 docks and task switchers match the window to its desktop file with
// (StartupWMClass), as instance and class name of WM_CLASS. Qt would write ("dwen", "Dwen"),
// from the program's file name and the application name; this is set once the native window
// exists and before it is mapped, where the window manager reads it.
void set_window_class(QWindow *window) {
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) {
    return;  // not on X11: Wayland matches the window by the desktop file name
  }
  const std::string id(application_id);
  std::string value = id + '\0' + id + '\0';
  xcb_connection_t *connection = x11->connection();
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                      XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, std::uint32_t(value.size()),
                      value.data());
  xcb_flush(connection);
}

// The first frame is drawn in the desktop's colour scheme: the window is shown once the shell
// knows the appearance (the portal answers in a few milliseconds), or after first_frame_wait
// when it does not answer, in the default appearance.
constexpr int first_frame_wait_ms = 1000;

void show_when_appearance_is_known(QQuickWindow *window) {
  chrome::WindowShell &shell = chrome::shell();
  const auto show = [window] {
    if (!window->isVisible()) {
      window->show();
      window->requestActivate();
    }
  };
  if (shell.appearance_settled()) {
    show();
    return;
  }
  QObject::connect(&shell, &chrome::WindowShell::appearanceSettled, window, show,
                   Qt::SingleShotConnection);
  QTimer::singleShot(first_frame_wait_ms, window, show);
}

// The steps waiting for the main window's first frame; `waiting` from start_window until they
// have all run.
struct FirstFrame {
  bool waiting = false;
  std::deque<std::pair<QPointer<QObject>, std::function<void()>>> steps;
};

FirstFrame &first_frame() {
  static FirstFrame state;
  return state;
}

// A window that never draws (hidden at once, or never mapped by its window manager) still
// gets its work done: the steps run at the latest this long after the start.
constexpr int first_frame_deadline_ms = 5000;

void run_after_first_frame_steps() {
  FirstFrame &state = first_frame();
  if (!state.waiting) {
    return;
  }
  // A step may add further ones (the views make the app view, whose network waits for the
  // frame): they run after those already waiting, in the order they came.
  while (!state.steps.empty()) {
    auto [context, step] = std::move(state.steps.front());
    state.steps.pop_front();
    if (!context.isNull()) {
      step();
    }
  }
  state.waiting = false;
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

QQuickWindow *open_main_window(QQmlApplicationEngine &engine) {
  // The scene graph is chosen before the first window is made: the raster one where the GL
  // would be a software one.
  scene_graph::apply();
  // The modules are found in the resources: Dwen.Frame here, Dwen once the views are in.
  engine.addImportPath(QStringLiteral("qrc:/"));

  // The palette is in place before anything draws, and follows the desktop's appearance.
  chrome::WindowShell &shell = chrome::shell();
  theme::apply_theme(shell.appearance());
  QObject::connect(&shell, &chrome::WindowShell::appearanceChanged, &engine,
                   [&shell] { theme::apply_theme(shell.appearance()); });

  engine.load(QUrl(QStringLiteral("qrc:/Dwen/Frame/Main.qml")));
  if (engine.rootObjects().isEmpty()) {
    return nullptr;
  }
  auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
  if (window == nullptr) {
    return nullptr;
  }
  // The Qt modules the views import are loaded on the engine's loader thread meanwhile.
  new QQmlComponent(&engine, QUrl(QStringLiteral("qrc:/Dwen/Frame/KitImports.qml")),
                    QQmlComponent::Asynchronous, window);
  // The frame and title bar are drawn by the window itself.
  window->setFlags(Qt::Window | Qt::FramelessWindowHint);
  // The frame's bindings that ask whether the window draws its own frame ask again.
  emit chrome::Chrome::instance() -> layoutChanged();
  centre(window);
  return window;
}

void after_first_frame(QObject *context, std::function<void()> step) {
  FirstFrame &state = first_frame();
  if (!state.waiting) {
    step();
    return;
  }
  state.steps.emplace_back(context, std::move(step));
}

QQuickWindow *start_window(QQmlApplicationEngine &engine, ViewsStart views) {
  // The id the window shell and the desktop match the window with (the .desktop file's name).
  QGuiApplication::setDesktopFileName(QString::fromLatin1(application_id));
  // The first frame is the window's background and frame alone. Once it is out come the views
  // and, behind them, whatever they hold back for that frame (the colour emoji font, the stored
  // servers' network).
  first_frame().waiting = true;
  QQuickWindow *window = open_main_window(engine);
  if (window == nullptr) {
    io::fatal("the window opens");
  }
  after_first_frame(window, [&engine, window, views = std::move(views)] { views(engine, window); });
  // Closing the window ends the program, even while jobs are still running.
  // (By signature: the close event's type is not public.)
  QObject::connect(window, SIGNAL(closing(QQuickCloseEvent *)), qApp, SLOT(quit()));
  set_window_class(window);
  show_when_appearance_is_known(window);
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [] { QTimer::singleShot(0, qApp, run_after_first_frame_steps); }, Qt::SingleShotConnection);
  QTimer::singleShot(first_frame_deadline_ms, qApp, run_after_first_frame_steps);
  return window;
}

}  // namespace dwen::shell
