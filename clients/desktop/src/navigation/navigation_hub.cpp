/*
 * Casts an object from QML to a Workspace and asks Navigator::of for its navigator.
 */
#include "navigation/navigation_hub.hpp"

#include "workspace/workspace.hpp"

namespace dwen::navigation {

Navigator *NavigationHub::of(QObject *workspace) const {
  return Navigator::of(qobject_cast<workspace::Workspace *>(workspace));
}

}  // namespace dwen::navigation
