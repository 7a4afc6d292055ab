#include "shell/window_shell.hpp"

#include "shell/io.hpp"
#include "shell/window.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPointer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace dwen::chrome {

namespace {

const QString portal_service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portal_path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings_interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance_group = QStringLiteral("org.freedesktop.appearance");
const QString color_scheme_key = QStringLiteral("color-scheme");
const QString wm_group = QStringLiteral("org.gnome.desktop.wm.preferences");
const QString button_layout_key = QStringLiteral("button-layout");

// The portal wraps values in one or two variants depending on its version.
QVariant unwrap(QVariant value) {
  for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() &&
                      value.metaType() == QMetaType::fromType<QDBusVariant>();
       ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

xcb_atom_t intern(xcb_connection_t *connection, const char *name) {
  auto cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
  xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) {
    return XCB_ATOM_NONE;
  }
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

theme::Appearance appearance_from_color_scheme(unsigned value) {
  return value == 1 ? theme::Appearance::Dark : theme::Appearance::Light;
}

bool session_bus_announced(const char *address, const char *runtime_dir) {
  if (address != nullptr && *address != '\0') {
    return true;
  }
  if (runtime_dir == nullptr || *runtime_dir == '\0') {
    return false;
  }
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", error);
}

DesktopShell::DesktopShell(QObject *parent) : WindowShell(parent) {
  if (session_bus_announced(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                            std::getenv("XDG_RUNTIME_DIR"))) {
    connect_to_bus();
    return;
  }
  // No bus the session knows of, so no portal to wait for: the default appearance is the
  // answer for the first frame, and a bus the bus library may start of its own is tried once
  // that frame is out (its portal's answers are followed from then on).
  settle();
  shell::after_first_frame(this, [this] { connect_to_bus(); });
}

void DesktopShell::connect_to_bus() {
  // The first use of the session bus connects to it and waits for the daemon's answer: that
  // happens on a thread of its own, and the portal is asked once the connection stands. Until
  // the answers arrive the defaults hold (light, no layout).
  QPointer<DesktopShell> self(this);
  std::thread([self] {
    const bool connected = QDBusConnection::sessionBus().isConnected();
    io::post_to_ui([self, connected] {
      if (self.isNull()) {
        return;
      }
      if (connected) {
        self->subscribe();
      } else {
        self->settle();  // no bus, no portal: the default appearance is the answer
      }
    });
  }).detach();
}

void DesktopShell::subscribe() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // An empty service name: the match needs no name-owner lookup, which would be a blocking call.
  bus.connect(QString(), portal_path, settings_interface, QStringLiteral("SettingChanged"), this,
              SLOT(onSettingChanged(QDBusMessage)));
  read_setting(appearance_group, color_scheme_key);
  read_setting(wm_group, button_layout_key);
}

void DesktopShell::read_setting(const QString &group, const QString &key) {
  QDBusMessage call = QDBusMessage::createMethodCall(portal_service, portal_path,
                                                     settings_interface, QStringLiteral("Read"));
  call << group << key;
  auto *watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, group, key](QDBusPendingCallWatcher *done) {
            done->deleteLater();
            const QDBusMessage reply = done->reply();
            // No portal, or no such setting: the defaults stand.
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
              apply_setting(group, key, unwrap(reply.arguments().constFirst()));
            }
            if (group == appearance_group && key == color_scheme_key) {
              settle();
            }
          });
}

void DesktopShell::settle() {
  if (!settled_) {
    settled_ = true;
    emit appearanceSettled();
  }
}

void DesktopShell::onSettingChanged(const QDBusMessage &message) {
  const QVariantList arguments = message.arguments();
  if (arguments.size() != 3) {
    return;
  }
  apply_setting(arguments[0].toString(), arguments[1].toString(), unwrap(arguments[2]));
}

void DesktopShell::apply_setting(const QString &group, const QString &key, const QVariant &value) {
  if (group == appearance_group && key == color_scheme_key) {
    bool ok = false;
    const unsigned scheme = value.toUInt(&ok);
    const auto next = appearance_from_color_scheme(ok ? scheme : 0);
    if (next != appearance_) {
      appearance_ = next;
      emit appearanceChanged();
    }
  } else if (group == wm_group && key == button_layout_key &&
             value.metaType() == QMetaType::fromType<QString>()) {
    const auto next = parse_button_layout(value.toString().toStdString());
    if (next != layout_) {
      layout_ = next;
      emit buttonLayoutChanged();
    }
  }
}

Decorations DesktopShell::decorations(QWindow *window) const {
  return window->flags().testFlag(Qt::FramelessWindowHint) ? Decorations::Client
                                                           : Decorations::Server;
}

Availability DesktopShell::availability(QWindow *window) const {
  return {.minimise = true, .maximise = window->minimumSize() != window->maximumSize()};
}

void DesktopShell::start_move(QWindow *window) {
  window->startSystemMove();
}

void DesktopShell::start_resize(QWindow *window, Qt::Edges edges) {
  window->startSystemResize(edges);
}

void DesktopShell::toggle_maximised(QWindow *window) {
  if (window->visibility() == QWindow::Maximized) {
    window->showNormal();
  } else {
    window->showMaximized();
  }
}

void DesktopShell::minimise(QWindow *window) {
  window->showMinimized();
}

void DesktopShell::close(QWindow *window) {
  window->close();
}

void DesktopShell::show_window_menu(QWindow *window, QPoint position) {
  // Only X11 window managers take a request for their window menu from a client; on other
  // shells there is none to ask for.
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) {
    return;
  }
  xcb_connection_t *connection = x11->connection();
  const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_atom_t atom = intern(connection, "_GTK_SHOW_WINDOW_MENU");
  if (screen == nullptr || atom == XCB_ATOM_NONE) {
    return;
  }
  const QPoint global = window->mapToGlobal(position) * window->devicePixelRatio();
  // The window manager grabs the pointer for its menu; ours must be released first.
  xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = xcb_window_t(window->winId());
  event.type = atom;
  event.data.data32[0] = 0;  // the core pointer
  event.data.data32[1] = std::uint32_t(global.x());
  event.data.data32[2] = std::uint32_t(global.y());
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char *>(&event));
  xcb_flush(connection);
}

std::unique_ptr<WindowShell> make_desktop_shell() {
  return std::make_unique<DesktopShell>();
}

}  // namespace dwen::chrome
