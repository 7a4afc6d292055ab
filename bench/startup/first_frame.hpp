#pragma once

#include <QQuickWindow>

// At the window's first frame: prints "frame <resident kB>" on standard output, and quits unless
// told to keep running (to measure something later).
void report_first_frame(QQuickWindow *window, bool quit = true);

// The resident memory of this process in kB, or -1.
long resident_kb();
