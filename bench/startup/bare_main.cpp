// The floor: a bare Qt Quick window of the same size and colour, up to its first frame.
#include "first_frame.hpp"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char **argv) {
  QGuiApplication application(argc, argv);
  QQmlApplicationEngine engine;
  engine.loadData("import QtQuick\n"
                  "Window { width: 1280; height: 800; visible: true; color: \"#f6f6f6\" }\n");
  if (engine.rootObjects().isEmpty()) {
    return 1;
  }
  report_first_frame(qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()));
  return QGuiApplication::exec();
}
