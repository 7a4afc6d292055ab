// The desktop program's main, shared with the program that measures its start-up.
#pragma once

#include <QQuickWindow>

#include <functional>

namespace dwen::app {

// Runs the program: the application and its main window up to the first frame with nothing but
// Qt, while the views module (libdwen-views.so, beside the program or in the install's library
// folder; fatal "the views module loads" without it) loads on a thread of its own; the views
// start once that frame is out. `started` is called with the main window before its first
// frame. Returns the event loop's exit code.
int program_main(int argc, char **argv, const std::function<void(QQuickWindow *)> &started = {});

}  // namespace dwen::app
