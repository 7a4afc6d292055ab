// Keyboard use of the controls: whether focus is drawn, which keys press a focused control, and
// the direction of the last step through the focus chain.
#pragma once

#include <QEvent>
#include <QObject>
#include <QQmlEngine>

class QQuickItem;

namespace dwen::keyboard {

// Whether a focused control shows its focus ring after an input event: a key press shows it, a
// press of a mouse button, a touch or a pen hides it, anything else leaves it as it was.
bool ring_shown_after(QEvent::Type type, bool shown);

// Whether a key press activates the focused control as a click does: Space, Return and the
// keypad's Enter, without Control, Alt or Meta (Shift and the keypad flag are allowed). A key
// held down presses once.
bool activates(int key, Qt::KeyboardModifiers modifiers, bool auto_repeat);

// The step through the focus chain a key press asks for: 1 for Tab, -1 for Shift+Tab (Backtab),
// 0 for any other key.
int focus_step(int key, Qt::KeyboardModifiers modifiers);

// Whether `item` is `scope` or lies inside it.
bool inside(const QQuickItem *item, const QQuickItem *scope);

// Puts the delegates of every list and grid view under `root` in the order they are drawn in
// (top to bottom, then left to right) among their siblings. Qt's focus chain runs through the
// item tree, where a view adds a delegate made later (a row inserted, one reused for another
// place) after the others: Tab would meet the rows out of their order. Only the order among the
// delegates changes; they stand apart, so nothing is drawn otherwise.
void order_lists(QQuickItem *root);

// Whether `item` lies in a list's delegate put aside for reuse: a list that reuses its delegates
// keeps the ones it put aside in its tree, drawn nowhere, and Qt's focus chain still runs
// through them. A delegate says so with its property `pooled` (true while put aside).
bool set_aside(const QQuickItem *item);

// The next (or previous) stop of the focus chain after `from`, passing over stops set aside;
// none when there is no other.
QQuickItem *chain_step(QQuickItem *from, bool forward);

// The first (or last) stop of the focus chain inside `scope`, not `scope` itself, stops set
// aside passed over; none when no stop lies inside it.
QQuickItem *edge_stop(QQuickItem *scope, bool first);

// A layer whose stops show only while the focus is in it (a message row's actions, shown under
// the pointer or the keyboard) says so with the properties `hidesStops` (true) and
// `stopsRevealed` (a bool it shows its stops for). Tab meets such stops after the layer's own,
// as the focus is then inside; a backward step that comes into the layer from outside would
// pass them by. This makes that step from `focus` instead, when the step before it lies in such
// a layer that does not hold `focus`: to the layer's last stop, shown for it, so that Shift+Tab
// meets the stops of Tab in the reverse order. `stopsRevealed` is set while the stop is looked
// for and cleared once the focus is in: the focus inside keeps the stops shown. Gives where the
// focus went, or none when the step is not into such a layer (it is then Qt's own).
QQuickItem *step_back_into_layer(QQuickItem *focus);

// Makes the Tab (or Shift+Tab) step from `focus` when Qt's own would go to a stop set aside: to
// the next stop that is not. Gives where the focus went, or none when Qt's step is the right one.
QQuickItem *step_over_set_aside(QQuickItem *focus, bool forward);

// A focused control that went away with the focus (hidden by its own press, or the part of the
// window holding it hidden) keeps it, drawn nowhere, and Qt's step from it would land on no
// stop. This makes the Tab (or Shift+Tab) step from such a `focus` from the place it had in the
// item tree: to the next (or previous) stop shown there. Gives where the focus went, or none
// when `focus` is shown (the step is then made as for any other control).
QQuickItem *step_from_vanished(QQuickItem *focus, bool forward);
// Whether a key press would press such a control that went away (Space, Return or Enter, held
// down too): the window drops it.
bool presses_vanished(const QQuickItem *focus, int key, Qt::KeyboardModifiers modifiers);
// QML's view: `KeyFocus.ringShown` follows the last input of the application; `KeyFocus.step`
// is the focus step of the last key pressed (a pointer press resets it to 0);
// `KeyFocus.activates(…)` tells a control's key handler whether to click, `KeyFocus.stepOf(…)`
// a text area's whether to leave, `KeyFocus.edge(…)` where a step comes back into a layer,
// `KeyFocus.next(…)` the stop after an item (stops set aside passed over).
// A Shift+Tab that comes into a layer of hidden stops goes to its last one (step_back_into_layer),
// whichever control has the focus, a text area too; so does a step that Qt would make to a
// stop set aside (step_over_set_aside), and a step from a control that went away
// (step_from_vanished); a press of such a control is dropped (presses_vanished). Before each
// step the lists are put in reading order (order_lists).
class KeyFocus : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool ringShown READ ring_shown NOTIFY ringShownChanged FINAL)
  Q_PROPERTY(int step READ step NOTIFY stepChanged FINAL)

 public:
  explicit KeyFocus(QObject *parent = nullptr);

  bool ring_shown() const { return ring_shown_; }
  int step() const { return step_; }

  Q_INVOKABLE static bool activates(int key, int modifiers, bool autoRepeat);
  Q_INVOKABLE static int stepOf(int key, int modifiers);
  Q_INVOKABLE static QQuickItem *edge(QQuickItem *scope, bool first);
  Q_INVOKABLE static QQuickItem *next(QQuickItem *item, bool forward);
  Q_INVOKABLE static bool within(QQuickItem *item, QQuickItem *scope);

 signals:
  void ringShownChanged();
  void stepChanged();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  bool ring_shown_ = false;
  int step_ = 0;
};

}  // namespace dwen::keyboard
