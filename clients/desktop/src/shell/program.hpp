// The desktop program's main, shared with the program that measures its start-up.
#pragma once

#include <QQuickWindow>

#include <functional>

namespace dwen::shell {

// Runs the program: the application and its main window up to the first frame with nothing but
// Qt, while the views module (libdwen-views.so, beside the program or in the install's library
// folder; fatal "the views module loads" without it) loads on a thread of its own; the views
// start once that frame is out. `started` is called with the main window before its first
// frame. Returns the event loop's exit code.
//
// With DWEN_STARTUP_TRACE set (to anything) it writes its steps on the way to the first page on
// standard error, one line each: the milliseconds since main, the step, and the step's
// CLOCK_MONOTONIC time ("@seconds.nanoseconds"), by which a profile recorded on that clock
// (perf record -k CLOCK_MONOTONIC) is cut into the steps. The steps: main, the window made, the
// first frame, the app view made (the views module in), the active server opening (the stored
// accounts read, its first load sent), the views made, the active server open (its first load
// applied, its workspace built), the first page applied, its rows made, the views' first frame
// and the frame with those rows out.
int program_main(int argc, char **argv, const std::function<void(QQuickWindow *)> &started = {});

// Whether the window shows the rows of the active server's first page: the app view's content
// workspace has its open conversation's list loaded with messages, and the pane's message list
// view ("pane-messages-list") is shown with a row for each of them, the newest built from its
// message and inside the view. Read at QQuickWindow::afterAnimating (after the items' polish,
// where a list makes its rows, before the scene's sync), rows that stand then are in that frame.
bool first_page_rows_made(QQuickWindow *window);

}  // namespace dwen::shell
