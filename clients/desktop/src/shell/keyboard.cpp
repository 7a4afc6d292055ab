/*
 * Filters the application's input events to track whether the focus ring shows and which way focus
 * last moved, and takes over the Tab steps that Qt's focus chain would get wrong. On a Tab press
 * reaching a window, the filter first restacks the lists, because the walks below follow child
 * order. It then tries a step from a hidden control, a backward step into a layer and a step over
 * stops set aside. The first that moves the focus consumes the key; if none does, the event
 * travels on to Qt.
 */
#include "shell/keyboard.hpp"

#include "shell/stable_sort.hpp"

#include <algorithm>
#include <vector>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace dwen::keyboard {

namespace {

// Shift is left out because focus_step reads it as the direction, and the keypad flag because the
// keypad's Enter carries it.
constexpr Qt::KeyboardModifiers chord_modifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

bool ring_shown_after(QEvent::Type type, bool shown) {
  switch (type) {
  case QEvent::KeyPress:
    return true;
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonDblClick:
  case QEvent::TouchBegin:
  case QEvent::TabletPress:
    return false;
  default:
    return shown;
  }
}

bool activates(int key, Qt::KeyboardModifiers modifiers, bool auto_repeat) {
  if (auto_repeat || (modifiers & chord_modifiers)) {
    return false;
  }
  return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

int focus_step(int key, Qt::KeyboardModifiers modifiers) {
  if (modifiers & chord_modifiers) {
    return 0;
  }
  // Shift+Tab may arrive as Backtab or as Tab with Shift held, and both give -1. Ctrl+Tab has
  // already left above with 0.
  if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier))) {
    return -1;
  }
  return key == Qt::Key_Tab ? 1 : 0;
}

bool inside(const QQuickItem *item, const QQuickItem *scope) {
  if (scope == nullptr) {
    return false;
  }
  // The walk starts at the item itself, so an item counts as inside itself, and a null item is
  // inside nothing.
  for (; item != nullptr; item = item->parentItem()) {
    if (item == scope) {
      return true;
    }
  }
  return false;
}

// Positions are relative to the parent, so the comparison means something only among siblings. An
// item at x 50, y 0 comes before one at x 0, y 10.
bool reading_order(const QQuickItem *a, const QQuickItem *b) {
  if (a->y() != b->y()) {
    return a->y() < b->y();
  }
  return a->x() < b->x();
}

void order_list(QQuickItem *content) {
  if (content == nullptr) {
    return;
  }
  const QList<QQuickItem *> children = content->childItems();
  // Leaves the stacking untouched when it is already right. Delegates at equal positions count as
  // sorted.
  if (std::is_sorted(children.begin(), children.end(), reading_order)) {
    return;
  }
  std::vector<QQuickItem *> sorted(children.begin(), children.end());
  ui::stable_sort_by(sorted, reading_order);
  // Each item goes right after one already in place. Children C, A, B wanted as A, B, C: B after A
  // changes nothing, then C after B gives A, B, C.
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    sorted[i]->stackAfter(sorted[i - 1]);
  }
}

void order_lists(QQuickItem *root) {
  if (root == nullptr || !root->isVisible()) {
    return;
  }
  // List and grid views both inherit this class. A content item that can't be read comes back
  // null, which order_list ignores.
  if (root->inherits("QQuickItemView")) {
    order_list(root->property("contentItem").value<QQuickItem *>());
  }
  const QList<QQuickItem *> children = root->childItems();
  for (QQuickItem *child : children) {
    order_lists(child);
  }
}

// Climbs the parents because a stop may sit deep inside a pooled delegate. An item without the
// property reads as false.
bool set_aside(const QQuickItem *item) {
  for (; item != nullptr; item = item->parentItem()) {
    if (item->property("pooled").toBool()) {
      return true;
    }
  }
  return false;
}

QQuickItem *chain_step(QQuickItem *from, bool forward) {
  if (from == nullptr) {
    return nullptr;
  }
  // Bounded: a chain could be changed while it is walked.
  QQuickItem *at = from;
  for (int steps = 0; steps < 10000; ++steps) {
    QQuickItem *next = at->nextItemInFocusChain(forward);
    if (next == nullptr || next == at) {
      return nullptr;
    }
    // When all the other stops are set aside, the walk comes round and can return `from` itself,
    // so callers compare the result with their start.
    if (!set_aside(next)) {
      return next;
    }
    if (next == from) {
      return nullptr;
    }
    at = next;
  }
  return nullptr;
}

QQuickItem *edge_stop(QQuickItem *scope, bool first) {
  if (scope == nullptr) {
    return nullptr;
  }
  // The chain runs through the item tree in order, so the stops inside a scope follow one
  // another; the walk is bounded all the same, as a chain could be changed while it runs.
  QQuickItem *at = chain_step(scope, true);
  // A first forward step that lands outside the scope means that no stop lies inside it.
  if (at == nullptr || at == scope || !inside(at, scope)) {
    return nullptr;
  }
  if (first) {
    return at;
  }
  for (int steps = 0; steps < 10000; ++steps) {
    QQuickItem *next = chain_step(at, true);
    if (next == nullptr || next == at || next == scope || !inside(next, scope)) {
      break;
    }
    at = next;
  }
  return at;
}

QQuickItem *step_back_into_layer(QQuickItem *focus) {
  QQuickItem *previous = chain_step(focus, false);
  if (previous == nullptr || previous == focus) {
    return nullptr;
  }
  QQuickItem *layer = previous;
  while (layer != nullptr && !layer->property("hidesStops").toBool()) {
    layer = layer->parentItem();
  }
  // With the focus already in the layer its stops are showing, and the step is an ordinary one.
  if (layer == nullptr || inside(focus, layer)) {
    return nullptr;
  }
  // Must come before edge_stop, since the focus chain passes over items that are not visible.
  layer->setProperty("stopsRevealed", true);
  QQuickItem *last = edge_stop(layer, false);
  if (last == nullptr && layer->activeFocusOnTab()) {
    last = layer;
  }
  if (last != nullptr) {
    last->forceActiveFocus(Qt::BacktabFocusReason);
  }
  // Also reached when no stop was found, so the layer isn't left revealed.
  layer->setProperty("stopsRevealed", false);
  return last;
}

QQuickItem *step_over_set_aside(QQuickItem *focus, bool forward) {
  if (focus == nullptr) {
    return nullptr;
  }
  QQuickItem *next = chain_step(focus, forward);
  // When both agree, Qt's own step skips nothing set aside and is left to Qt.
  if (next == nullptr || next == focus->nextItemInFocusChain(forward)) {
    return nullptr;
  }
  next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return next;
}

namespace {

// The item after (or before) `item` in the order of the item tree under `root` (an item, then
// its children), going round at `root`. `enter`: whether a forward walk goes into `item`'s
// children, or on past them.
QQuickItem *tree_step(QQuickItem *item, QQuickItem *root, bool forward, bool enter) {
  if (forward) {
    if (enter && !item->childItems().isEmpty()) {
      return item->childItems().constFirst();
    }
    // Climbs until an ancestor has a later sibling. With root holding A (children a1, a2) and B,
    // a2 leads to B, and B leads round to root.
    for (; item != root && item != nullptr; item = item->parentItem()) {
      QQuickItem *parent = item->parentItem();
      if (parent == nullptr) {
        break;
      }
      const QList<QQuickItem *> siblings = parent->childItems();
      const qsizetype at = siblings.indexOf(item);
      if (at >= 0 && at + 1 < siblings.size()) {
        return siblings.at(at + 1);
      }
    }
    return root;
  }
  QQuickItem *parent = item == root ? nullptr : item->parentItem();
  QQuickItem *last = nullptr;
  if (parent == nullptr) {
    last = root;
  } else {
    const QList<QQuickItem *> siblings = parent->childItems();
    const qsizetype at = siblings.indexOf(item);
    if (at <= 0) {
      return parent;
    }
    last = siblings.at(at - 1);
  }
  // A backward step lands on the deepest last descendant, the reverse of the forward order: in the
  // same tree, B leads to a2 and a1 leads to A.
  while (!last->childItems().isEmpty()) {
    last = last->childItems().constLast();
  }
  return last;
}

// The tree walk meets every kind of item, not just focus stops, so the conditions are checked
// here.
bool is_stop(const QQuickItem *item) {
  return item->activeFocusOnTab() && item->isEnabled() && item->isVisible() && !set_aside(item);
}

}  // namespace

QQuickItem *step_from_vanished(QQuickItem *focus, bool forward) {
  if (focus == nullptr || focus->isVisible() || focus->window() == nullptr) {
    return nullptr;
  }
  QQuickItem *root = focus->window()->contentItem();
  // The walk goes round at root, so it could never come back to a focus outside that tree.
  if (!inside(focus, root)) {
    return nullptr;
  }
  // A forward walk passes over the control's own children: they went away with it.
  QQuickItem *at = tree_step(focus, root, forward, false);
  // Coming back to `focus` means a full round found no stop.
  for (int steps = 0; steps < 100000 && at != focus; ++steps) {
    if (is_stop(at)) {
      at->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return at;
    }
    at = tree_step(at, root, forward, true);
  }
  return nullptr;
}

// Passing false for auto-repeat makes a held key match too; the real flag would let its repeats
// through to the hidden control.
bool presses_vanished(const QQuickItem *focus, int key, Qt::KeyboardModifiers modifiers) {
  return focus != nullptr && !focus->isVisible() && focus->window() != nullptr &&
         activates(key, modifiers, false);
}

// A filter on the application sees events before their receivers do. Without an application
// object, nothing is tracked.
KeyFocus::KeyFocus(QObject *parent) : QObject(parent) {
  if (QCoreApplication *app = QCoreApplication::instance()) {
    app->installEventFilter(this);
  }
}

bool KeyFocus::activates(int key, int modifiers, bool autoRepeat) {
  return keyboard::activates(key, Qt::KeyboardModifiers(modifiers), autoRepeat);
}

int KeyFocus::stepOf(int key, int modifiers) {
  return focus_step(key, Qt::KeyboardModifiers(modifiers));
}

// Restacks the whole window rather than just the scope, as the focus chain runs through all of it.
QQuickItem *KeyFocus::edge(QQuickItem *scope, bool first) {
  if (scope != nullptr && scope->window() != nullptr) {
    order_lists(scope->window()->contentItem());
  }
  return edge_stop(scope, first);
}

QQuickItem *KeyFocus::next(QQuickItem *item, bool forward) {
  if (item != nullptr && item->window() != nullptr) {
    order_lists(item->window()->contentItem());
  }
  return chain_step(item, forward);
}

bool KeyFocus::within(QQuickItem *item, QQuickItem *scope) {
  return inside(item, scope);
}

bool KeyFocus::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  const bool shown = ring_shown_after(type, ring_shown_);
  if (shown != ring_shown_) {
    ring_shown_ = shown;
    emit ringShownChanged();
  }
  // Other events keep the last step, so releasing Tab doesn't clear it, while pressing a letter
  // sets it to 0.
  int step = step_;
  if (type == QEvent::KeyPress) {
    const auto *key = static_cast<const QKeyEvent *>(event);
    step = focus_step(key->key(), key->modifiers());
  } else if (type == QEvent::MouseButtonPress || type == QEvent::TouchBegin) {
    step = 0;
  }
  if (step != step_) {
    step_ = step;
    emit stepChanged();
  }
  // The window takes a key before its focused item does: a backward step into a layer of
  // hidden stops, a step that Qt would make to a stop set aside and a step from a control that
  // went away are made here, for every control alike.
  if (type == QEvent::KeyPress && step != 0) {
    if (auto *window = qobject_cast<QQuickWindow *>(watched)) {
      order_lists(window->contentItem());
      QQuickItem *focus = window->activeFocusItem();
      // Each call moves the focus when it succeeds, so the short-circuit keeps one press to one
      // step.
      if (step_from_vanished(focus, step > 0) != nullptr ||
          (step < 0 && step_back_into_layer(focus) != nullptr) ||
          step_over_set_aside(focus, step > 0) != nullptr) {
        // Without consuming the key, Qt would step once more from the new focus.
        event->accept();
        return true;
      }
    }
  }
  // A control that went away is pressed no more: Space or Return would press it again, drawn
  // nowhere.
  if (type == QEvent::KeyPress) {
    const auto *key = static_cast<const QKeyEvent *>(event);
    auto *window = qobject_cast<QQuickWindow *>(watched);
    if (window != nullptr &&
        presses_vanished(window->activeFocusItem(), key->key(), key->modifiers())) {
      event->accept();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace dwen::keyboard
