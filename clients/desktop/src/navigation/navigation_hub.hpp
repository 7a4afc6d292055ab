// Finds the navigation of a workspace from QML: the sidebar, the list view and the me menu each
// get the workspace, and all three draw from its one Navigator.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "navigation/navigator.hpp"

namespace dwen::navigation {

class NavigationHub : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Navigation)
  QML_SINGLETON

 public:
  using QObject::QObject;
  // The workspace's Navigator (made on first ask, owned by the workspace); null for anything
  // that is not a workspace.
  Q_INVOKABLE dwen::navigation::Navigator *of(QObject *workspace) const;
};

}  // namespace dwen::navigation
