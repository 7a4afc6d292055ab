// The desktop's window shell: appearance and button layout from the settings portal over the
// session bus (read without blocking, followed live), window moves through Qt, and the window
// menu on X11 through the window manager's _GTK_SHOW_WINDOW_MENU message.
#pragma once

#include "shell/chrome.hpp"

#include <QDBusMessage>

#include <memory>
#include <optional>

namespace dwen::chrome {

// Appearance from the portal's "color-scheme" value: 1 (prefer dark) is dark, anything else
// (0 no preference, 2 prefer light) light.
theme::Appearance appearance_from_color_scheme(unsigned value);

// Whether the session tells where its bus is: an address in DBUS_SESSION_BUS_ADDRESS (`address`,
// null when unset), or the user bus socket at `runtime_dir`/bus (XDG_RUNTIME_DIR). Without either
// the bus library would try to start a bus of its own (a fork and exec of dbus-launch).
bool session_bus_announced(const char *address, const char *runtime_dir);

class DesktopShell : public WindowShell {
  Q_OBJECT

 public:
  explicit DesktopShell(QObject *parent = nullptr);

  theme::Appearance appearance() const override { return appearance_; }
  bool appearance_settled() const override { return settled_; }
  std::optional<ButtonLayout> button_layout() const override { return layout_; }
  Decorations decorations(QWindow *window) const override;
  Availability availability(QWindow *window) const override;

  void start_move(QWindow *window) override;
  void start_resize(QWindow *window, Qt::Edges edges) override;
  void toggle_maximised(QWindow *window) override;
  void minimise(QWindow *window) override;
  void close(QWindow *window) override;
  void show_window_menu(QWindow *window, QPoint position) override;

 private slots:
  void onSettingChanged(const QDBusMessage &message);

 private:
  void connect_to_bus();
  void subscribe();
  void read_setting(const QString &group, const QString &key);
  void apply_setting(const QString &group, const QString &key, const QVariant &value);
  void settle();

  theme::Appearance appearance_ = theme::Appearance::Light;
  bool settled_ = false;
  std::optional<ButtonLayout> layout_;
};

std::unique_ptr<WindowShell> make_desktop_shell();

}  // namespace dwen::chrome
