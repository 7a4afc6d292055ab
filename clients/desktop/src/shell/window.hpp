// Start-up: the main window up to its first frame (this file's code, which the program holds),
// and the views that follow that frame (defined with them, in views_start.cpp, which the
// program reaches through the views module).
#pragma once

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <functional>
#include <string_view>

namespace dwen::shell {

inline constexpr const char *application_id = "org.kestrum.Dwen";
// What the program tells servers it is (the HTTP User-Agent of the core's clients).
inline constexpr std::string_view client_name = "Dwen-Desktop/1.0.0-beta.2";

// ---- The first frame ----------------------------------------------------------------------------

// What carries on once the main window's first frame is out: loads the views into the window.
using ViewsStart = std::function<void(QQmlApplicationEngine &engine, QQuickWindow *window)>;

// Opens the main window in the engine: 1280 × 800 centred on the primary screen, minimum
// 720 × 480, frameless with the title bar drawn by the application. Before the window is made
// the scene graph is chosen (scene_graph::apply); before the first frame the theme is applied
// for the desktop's appearance and follows its changes from then on. Returns
// the window, or null when it could not be made.
QQuickWindow *open_main_window(QQmlApplicationEngine &engine);

// The launch step on the UI thread: main window (fatal "the window opens"), quit when it closes,
// activation. On X11 the window's WM_CLASS is (application_id, application_id), as the desktop
// file's StartupWMClass says. The window is shown once the desktop's appearance is known (at
// most a second after), so its first frame is in the desktop's colour scheme. That frame is the
// window's background and frame; `views` runs first of all that waits for it. Returns the
// window, which may not be visible yet.
QQuickWindow *start_window(QQmlApplicationEngine &engine, ViewsStart views);

// Runs `step` on the UI thread once the main window's first frame is out, unless `context` is
// gone by then: the start-up work no first frame needs (the views, the emoji font, the network)
// waits here. Steps run in the order they came, also those that a step adds while the waiting
// steps run. Without a main window waiting for its first frame (before start_window, in tests,
// after the frame) the step runs at once.
void after_first_frame(QObject *context, std::function<void()> step);

// Sets the Qt Quick Controls style; call before the first QML engine loads anything. The program
// does not need it (its style is set by the embedded qtquickcontrols2.conf, "Basic" too); it is
// for tests and tools that make their own engines, and overrides QT_QUICK_CONTROLS_STYLE.
void init_ui_kit();

}  // namespace dwen::shell

// ---- The views (in the views library) -----------------------------------------------------------

// The app's part of the start, defined in app/views_start.cpp: declared here, where the start and
// the views module's entry below the app reach it.
namespace dwen::app {

// Makes the Dwen module and the embedded images reachable from an engine's QML.
void prepare_engine(QQmlEngine &engine);

// The views' part of the start, once the first frame is out: the embedded images, the text faces
// (fatal "the bundled fonts load") and the app view (the window's `app`); then, once the app
// view has read and applied the stored accounts (so that its servers' first loads are out), the
// views (the window's viewsWanted), after them the colour emoji font, and the window icon.
void start_views(QQmlApplicationEngine &engine, QQuickWindow *window);

// The whole start in one process, as tests and tools run it: start_window with start_views.
QQuickWindow *start_app(QQmlApplicationEngine &engine);

}  // namespace dwen::app
