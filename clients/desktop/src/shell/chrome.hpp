// The client-drawn window frame: the title bar's control groups in the desktop's button layout,
// and the pointer handling of title-bar areas (move, double-click maximise, window menu).
#pragma once

#include "shell/theme.hpp"

#include <QObject>
#include <QPoint>
#include <QQmlEngine>
#include <QStringList>
#include <QWindow>

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace dwen::chrome {

enum class Control { Minimise, Maximise, Close };

// Three slots per side; an empty slot holds nothing.
using Slots = std::array<std::optional<Control>, 3>;

struct ButtonLayout {
  Slots left{};
  Slots right{};
  friend bool operator==(const ButtonLayout &, const ButtonLayout &) = default;
};

// Left side empty, right side minimise, maximise, close.
ButtonLayout default_layout();

// Reads the desktop's layout text, "left-items:right-items" with items separated by commas
// ("appmenu:minimize,maximize,close"). Names other than minimize, maximize and close take no
// slot; a side keeps its first three controls; a text without ":" is all left side.
ButtonLayout parse_button_layout(std::string_view text);

enum class Decorations { Client, Server };

struct Availability {
  bool minimise = true;
  bool maximise = true;
};

struct ControlButton {
  Control kind;
  std::string_view id;  // also the icon name
  friend bool operator==(const ControlButton &, const ControlButton &) = default;
};

// One button per non-empty, available slot, in slot order; close is always available.
std::vector<ControlButton> window_controls(const Slots &cells, Availability availability,
                                           bool maximised);

// The move-armed flag of title-bar areas. A move starts only on the first pointer movement after
// a single left press that no inner element handled.
class MoveArm {
 public:
  enum class Press { Ignored, Armed, ToggleMaximised };

  Press left_press(bool handled, int click_count);
  // Answers whether a window move starts now.
  bool pointer_move();
  void left_release() { armed_ = false; }
  bool armed() const { return armed_; }

 private:
  bool armed_ = false;
};

// Whether a right press in a title-bar area opens the window menu.
bool right_press_opens_menu(bool handled, Decorations decorations);

// What the frame needs from the platform and Qt 6.4 does not offer itself (appearance, button
// layout, window menu), together with the window operations, so that tests can watch them.
class WindowShell : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual theme::Appearance appearance() const = 0;
  // False while the desktop's appearance is still being asked for (appearance() then gives the
  // default); appearanceSettled is emitted once when the answer, or the lack of one, is in.
  virtual bool appearance_settled() const { return true; }
  // None when the desktop reports no layout.
  virtual std::optional<ButtonLayout> button_layout() const = 0;
  virtual Decorations decorations(QWindow *window) const = 0;
  virtual Availability availability(QWindow *window) const = 0;

  virtual void start_move(QWindow *window) = 0;
  virtual void start_resize(QWindow *window, Qt::Edges edges) = 0;
  virtual void toggle_maximised(QWindow *window) = 0;
  virtual void minimise(QWindow *window) = 0;
  virtual void close(QWindow *window) = 0;
  // At a position in window coordinates.
  virtual void show_window_menu(QWindow *window, QPoint position) = 0;

 signals:
  void appearanceChanged();
  void appearanceSettled();
  void buttonLayoutChanged();
};

// The process-wide shell: the desktop's unless a test installed another first.
WindowShell &shell();
void set_shell(std::unique_ptr<WindowShell> shell);

// QML's view of the frame: `Chrome.controls(...)`, `Chrome.leftPress(...)`, …
class Chrome : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool moveArmed READ moveArmed NOTIFY moveArmedChanged FINAL)
  Q_PROPERTY(int layoutRevision READ layoutRevision NOTIFY layoutChanged FINAL)

 public:
  static Chrome *instance();
  static Chrome *create(QQmlEngine *, QJSEngine *engine);

  bool moveArmed() const { return arm_.armed(); }
  int layoutRevision() const { return revision_; }

  // The control ids of one side ("window-minimize", "window-maximize" or "window-restore",
  // "window-close"); empty with server-side decorations.
  Q_INVOKABLE QStringList controls(bool left, QWindow *window, bool maximised) const;
  Q_INVOKABLE bool clientSide(QWindow *window) const;
  Q_INVOKABLE void activate(const QString &id, QWindow *window);

  Q_INVOKABLE void leftPress(QWindow *window, bool handled, int clickCount);
  Q_INVOKABLE void pointerMove(QWindow *window);
  Q_INVOKABLE void leftRelease();
  Q_INVOKABLE void rightPress(QWindow *window, bool handled, qreal x, qreal y);
  Q_INVOKABLE void startResize(QWindow *window, int edges);

 signals:
  void moveArmedChanged();
  void layoutChanged();

 private:
  explicit Chrome(QObject *parent = nullptr);
  void set_armed_from(bool before);

  MoveArm arm_;
  int revision_ = 0;
};

}  // namespace dwen::chrome
