// The floor: a bare Qt Quick window of the same size and colour, up to its first frame, on the
// scene graph the program chooses in the same environment.
#include "first_frame.hpp"
#include "shell/scene_graph.hpp"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char **argv) {
  QGuiApplication application(argc, argv);
  dwen::scene_graph::apply();
  QQmlApplicationEngine engine;
  engine.loadData("import QtQuick\n"
                  "Window { width: 1280; height: 800; visible: true; color: \"#f6f6f6\" }\n");
  if (engine.rootObjects().isEmpty()) {
    return 1;
  }
  report_first_frame(qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()));
  return QGuiApplication::exec();
}
