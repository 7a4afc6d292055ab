#pragma once

// QML's view of the workspace's column sizes: `WorkspaceLayout.thread(width)`.

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "workspace/pane.hpp"

namespace dwen::workspace {

class WorkspaceLayout : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  Q_INVOKABLE int sidebarWidth() const { return sidebar_width; }
  // {panelWidth, paneShown} of thread_layout for a workspace that wide.
  Q_INVOKABLE QVariantMap thread(int workspaceWidth) const {
    const ThreadLayout layout = thread_layout(workspaceWidth);
    return {{"panelWidth", layout.panel_width}, {"paneShown", layout.pane_shown}};
  }
};

}  // namespace dwen::workspace
