#pragma once

#include <QQuickItem>
#include <QString>

// Finding a view's items by their objectName. Header-only, so that programs linked as the desktop
// program is (its start-up probe and benchmark) use it without the test libraries.
namespace dwen::testing {

// The first item named `name` in `root`'s item tree, depth first, `root` included; null if none.
inline QQuickItem *find_item(QQuickItem *root, const QString &name) {
  if (root == nullptr || root->objectName() == name) {
    return root;
  }
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = find_item(child, name)) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace dwen::testing
