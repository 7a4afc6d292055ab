#pragma once

// QML's view of the workspace's column sizes: `WorkspaceLayout.thread(width)`.

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "workspace/pane.hpp"

namespace dwen::workspace {

// thread_layout as QML reads it.
struct ThreadLayoutView {
  Q_GADGET
  QML_VALUE_TYPE(threadSizes)
  Q_PROPERTY(int panelWidth MEMBER panelWidth CONSTANT FINAL)
  Q_PROPERTY(bool paneShown MEMBER paneShown CONSTANT FINAL)

 public:
  int panelWidth = 0;
  bool paneShown = true;
  friend bool operator==(const ThreadLayoutView &, const ThreadLayoutView &) = default;
};

class WorkspaceLayout : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  Q_INVOKABLE int sidebarWidth() const { return sidebar_width; }
  // thread_layout for a workspace that wide.
  Q_INVOKABLE dwen::workspace::ThreadLayoutView thread(int workspaceWidth) const {
    const ThreadLayout layout = thread_layout(workspaceWidth);
    return {.panelWidth = layout.panel_width, .paneShown = layout.pane_shown};
  }
  // header_buttons_dropped for the pane's header row.
  Q_INVOKABLE int headerButtonsDropped(int room, int titleWidth, const QList<int> &widths,
                                       int gap) const {
    return header_buttons_dropped(room, titleWidth, std::span(widths.data(), widths.size()), gap);
  }
};

}  // namespace dwen::workspace
