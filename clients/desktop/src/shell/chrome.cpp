/*
 * Turns the desktop's button layout into the ids of the title bar's controls, and pointer events
 * into window operations. Chrome itself keeps just the move-armed flag and a layout revision;
 * window operations go through the one WindowShell in installed_shell(), which is built on first
 * use unless set_shell ran earlier. An unhandled single press arms a move, the next pointer
 * movement starts it, and a release or an unhandled double click disarms it.
 */
#include "shell/chrome.hpp"

#include "shell/window_shell.hpp"

#include <ranges>
#include <string_view>

namespace dwen::chrome {

ButtonLayout default_layout() {
  return {.left = {}, .right = {Control::Minimise, Control::Maximise, Control::Close}};
}

namespace {

Slots parse_side(std::string_view side) {
  Slots cells{};
  std::size_t next = 0;
  for (auto part : side | std::views::split(',')) {
    std::string_view name(part.begin(), part.end());
    std::optional<Control> control;
    if (name == "minimize") {
      control = Control::Minimise;
    } else if (name == "maximize") {
      control = Control::Maximise;
    } else if (name == "close") {
      control = Control::Close;
    }
    // The index advances for known names alone, so "appmenu,close" puts Close in the first slot
    // without a gap. A fourth control is dropped instead of being written past the array.
    if (control && next < cells.size()) {
      cells[next++] = control;
    }
  }
  return cells;
}

std::unique_ptr<WindowShell> &installed_shell() {
  static std::unique_ptr<WindowShell> shell;
  return shell;
}

}  // namespace

ButtonLayout parse_button_layout(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    return {.left = parse_side(text), .right = {}};
  }
  // Only the first colon splits: in "close:minimize:x" the right side is the single name
  // "minimize:x", which matches no control.
  return {.left = parse_side(text.substr(0, colon)), .right = parse_side(text.substr(colon + 1))};
}

std::vector<ControlButton> window_controls(const Slots &cells, Availability availability,
                                           bool maximised) {
  std::vector<ControlButton> buttons;
  for (const auto &slot : cells) {
    if (!slot) {
      continue;
    }
    switch (*slot) {
    case Control::Minimise:
      if (availability.minimise) {
        buttons.push_back({Control::Minimise, "window-minimize"});
      }
      break;
    case Control::Maximise:
      if (availability.maximise) {
        // Both ids stand for the same control, and activate() toggles for either, so an id listed
        // just before the state changed still works.
        buttons.push_back({Control::Maximise, maximised ? "window-restore" : "window-maximize"});
      }
      break;
    case Control::Close:
      buttons.push_back({Control::Close, "window-close"});
      break;
    }
  }
  return buttons;
}

MoveArm::Press MoveArm::left_press(bool handled, int click_count) {
  if (handled) {
    return Press::Ignored;
  }
  if (click_count < 2) {
    armed_ = true;
    return Press::Armed;
  }
  // Disarmed so that a movement after the double click does not also start a move.
  armed_ = false;
  return Press::ToggleMaximised;
}

// Reads and clears the flag together, so one press starts at most one move however many movements
// follow.
bool MoveArm::pointer_move() {
  const bool was = armed_;
  armed_ = false;
  return was;
}

bool right_press_opens_menu(bool handled, Decorations decorations) {
  return !handled && decorations == Decorations::Client;
}

namespace {

// The assignment destroys the previous shell and with it its connection, so a reference from an
// earlier shell() call must not be kept across it. A null shell is stored unconnected, and the
// next shell() call builds the desktop's.
void install(std::unique_ptr<WindowShell> shell) {
  installed_shell() = std::move(shell);
  if (installed_shell()) {
    QObject::connect(installed_shell().get(), &WindowShell::buttonLayoutChanged, Chrome::instance(),
                     &Chrome::layoutChanged);
  }
}

}  // namespace

WindowShell &shell() {
  if (!installed_shell()) {
    install(make_desktop_shell());
  }
  return *installed_shell();
}

void set_shell(std::unique_ptr<WindowShell> shell) {
  install(std::move(shell));
}

Chrome::Chrome(QObject *parent) : QObject(parent) {
  // Connected before the instance is handed out, so the revision has already grown when later
  // listeners read it.
  connect(this, &Chrome::layoutChanged, this, [this] { ++revision_; }, Qt::DirectConnection);
}

Chrome *Chrome::instance() {
  static Chrome *chrome = new Chrome();
  return chrome;
}

Chrome *Chrome::create(QQmlEngine *, QJSEngine *engine) {
  Chrome *chrome = instance();
  // The instance outlives the engine and is returned again by later calls, so the engine must not
  // delete it.
  engine->setObjectOwnership(chrome, QJSEngine::CppOwnership);
  shell();
  return chrome;
}

QStringList Chrome::controls(bool left, QWindow *window, bool maximised) const {
  QStringList ids;
  if (window == nullptr || shell().decorations(window) == Decorations::Server) {
    return ids;
  }
  // The default stands in only when no layout is reported; a reported layout with two empty sides
  // stays empty.
  const ButtonLayout layout = shell().button_layout().value_or(default_layout());
  for (const auto &button : window_controls(left ? layout.left : layout.right,
                                            shell().availability(window), maximised)) {
    ids.append(QString::fromLatin1(button.id.data(), qsizetype(button.id.size())));
  }
  return ids;
}

bool Chrome::clientSide(QWindow *window) const {
  return window != nullptr && shell().decorations(window) == Decorations::Client;
}

void Chrome::activate(const QString &id, QWindow *window) {
  if (window == nullptr) {
    return;
  }
  if (id == u"window-minimize") {
    shell().minimise(window);
  } else if (id == u"window-maximize" || id == u"window-restore") {
    shell().toggle_maximised(window);
  } else if (id == u"window-close") {
    shell().close(window);
  }
}

void Chrome::set_armed_from(bool before) {
  if (before != arm_.armed()) {
    emit moveArmedChanged();
  }
}

void Chrome::leftPress(QWindow *window, bool handled, int clickCount) {
  // Taken before the press, which can change the flag even with a null window; set_armed_from then
  // signals only a real change.
  const bool before = arm_.armed();
  if (arm_.left_press(handled, clickCount) == MoveArm::Press::ToggleMaximised && window) {
    shell().toggle_maximised(window);
  }
  set_armed_from(before);
}

void Chrome::pointerMove(QWindow *window) {
  const bool before = arm_.armed();
  // pointer_move() comes first in the condition so that the flag is cleared even without a window.
  if (arm_.pointer_move() && window) {
    shell().start_move(window);
  }
  set_armed_from(before);
}

void Chrome::leftRelease() {
  const bool before = arm_.armed();
  arm_.left_release();
  set_armed_from(before);
}

void Chrome::rightPress(QWindow *window, bool handled, qreal x, qreal y) {
  if (window && right_press_opens_menu(handled, shell().decorations(window))) {
    shell().show_window_menu(window, QPointF(x, y).toPoint());
  }
}

void Chrome::startResize(QWindow *window, int edges) {
  if (window) {
    shell().start_resize(window, Qt::Edges(edges));
  }
}

}  // namespace dwen::chrome
