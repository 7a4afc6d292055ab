#pragma once

#include <QQuickWindow>

// At the window's first frame: prints "frame <resident kB>" on standard output and quits.
void report_first_frame(QQuickWindow *window);
