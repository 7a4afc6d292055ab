// The program on Wayland: a weston compositor of its own on its X11 backend, inside the private
// X server the test runs in, whose pointer is the compositor's seat. The program signs in and
// sends a message there; the pointer, moved through the X server as a person's mouse moves,
// moves the window by its title bar and resizes it by its edges and corner (the compositor's
// own move and resize, which the window asks for), and maximises and restores it with its
// title-bar buttons. The window is framed by its own drawing, with no decorations of Qt's or the
// compositor's. Where weston cannot start (not installed, no X display) the test says why and
// skips.
#include "../display/program_driver.hpp"

#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/test_ca.hpp"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using testing::Program;
using testing::wait_until;

// The compositor's one output, in its X window.
constexpr int output_width = 1600;
constexpr int output_height = 1000;
constexpr auto weston_start_limit = std::chrono::seconds(20);

bool on_path(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && ::access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

std::string tail_of(const std::filesystem::path &file, std::size_t lines) {
  std::ifstream in(file);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) {
    all.push_back(line);
  }
  std::string out;
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
    out += "\n  " + all[i];
  }
  return out;
}

// weston on its X11 backend, with a runtime folder of its own; stopped when this goes.
class Weston {
 public:
  // Starts it and waits for its socket. Answers why it could not start, or none.
  std::optional<std::string> start() {
    if (!on_path("weston")) {
      return "weston is not installed (scripts/setup installs it)";
    }
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      return "no X display for weston's X11 backend (the test runs under xvfb-run)";
    }
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
    socket_ = "dwen-test-" + std::to_string(::getpid());
    log_ = runtime_.path() / "weston.log";
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    std::vector<std::string> args{"weston",
                                  "--backend=x11-backend.so",
                                  "--socket=" + socket_,
                                  "--width=" + std::to_string(output_width),
                                  "--height=" + std::to_string(output_height),
                                  "--output-count=1",
                                  "--idle-time=0",
                                  "--no-config",
                                  "--log=" + log_.string()};
    std::vector<char *> argv;
    for (std::string &arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "weston", nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return "weston could not be started";
    }
    const auto socket = runtime_.path() / socket_;
    const auto until = std::chrono::steady_clock::now() + weston_start_limit;
    while (!std::filesystem::exists(socket)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "weston ended before it took clients; its log:" + tail_of(log_, 12);
      }
      if (std::chrono::steady_clock::now() > until) {
        return "weston made no socket within 20 s; its log:" + tail_of(log_, 12);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  const std::string &socket() const { return socket_; }
  const std::filesystem::path &log() const { return log_; }

  ~Weston() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  testing::TempDir runtime_;
  std::string socket_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

// The X server's pointer, moved and pressed as a mouse is: the compositor's X window takes it
// as its seat's pointer. Points are in the compositor's output.
class XPointer {
 public:
  bool connect() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
      return false;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    root_size_ = QSize(screen->width_in_pixels, screen->height_in_pixels);
    // The compositor's output window: the root's viewable child of the output's size.
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (tree == nullptr) {
      return false;
    }
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      xcb_get_geometry_reply_t *geometry =
          xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr);
      xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
          connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
      const bool output = geometry != nullptr && attributes != nullptr &&
                          attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                          geometry->width == output_width && geometry->height == output_height;
      std::free(geometry);
      std::free(attributes);
      if (output) {
        xcb_translate_coordinates_reply_t *at = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, children[i], root_, 0, 0), nullptr);
        if (at != nullptr) {
          output_at_ = QPoint(at->dst_x, at->dst_y);
          found_ = true;
          std::free(at);
        }
        break;
      }
    }
    std::free(tree);
    // A point of the X screen beside the output, for the pointer to leave it by.
    if (output_at_.x() + output_width < root_size_.width()) {
      outside_ = QPoint(root_size_.width() - 1, output_at_.y() + output_height / 2);
    } else if (output_at_.y() + output_height < root_size_.height()) {
      outside_ = QPoint(output_at_.x() + output_width / 2, root_size_.height() - 1);
    } else {
      return false;
    }
    return found_;
  }
  ~XPointer() {
    if (connection_ != nullptr) {
      xcb_disconnect(connection_);
    }
  }

  void move_to(QPoint at) {
    const QPoint on_root = output_at_ + at;
    fake(XCB_MOTION_NOTIFY, 0, std::int16_t(on_root.x()), std::int16_t(on_root.y()));
  }
  // The compositor moves its pointer by how far the X pointer moved over its window, and takes
  // the X pointer's place only as the X pointer enters the window: at its start its pointer
  // can lie far from the X pointer (at the output's top left corner, over its panel), and a
  // move then takes it nowhere near the window. Leaving the output and entering it again at
  // `at` puts the compositor's pointer there.
  void enter_at(QPoint at) {
    fake(XCB_MOTION_NOTIFY, 0, std::int16_t(outside_.x()), std::int16_t(outside_.y()));
    move_to(at);
  }
  void press() { fake(XCB_BUTTON_PRESS, 1, 0, 0); }
  void release() { fake(XCB_BUTTON_RELEASE, 1, 0, 0); }

 private:
  // Sent, and answered by the server (a round trip), so that it has taken it.
  void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    const xcb_window_t over = type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE;
    xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, over, x, y, 0);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t *connection_ = nullptr;
  xcb_window_t root_ = 0;
  QSize root_size_;
  QPoint output_at_;
  QPoint outside_;
  bool found_ = false;
};

// What the window is told of the pointer: where it last was over it, and how often it left (the
// compositor takes the pointer away for its move and resize).
class PointerWatch : public QObject {
 public:
  explicit PointerWatch(QWindow *window) : window_(window) { window->installEventFilter(this); }

  std::optional<QPoint> last;
  int leaves = 0;
  int presses = 0;

 protected:
  bool eventFilter(QObject *target, QEvent *event) override {
    if (target != window_) {
      return false;
    }
    switch (event->type()) {
    case QEvent::Enter:
      last = static_cast<QEnterEvent *>(event)->position().toPoint();
      break;
    case QEvent::MouseMove:
      last = static_cast<QMouseEvent *>(event)->position().toPoint();
      break;
    case QEvent::MouseButtonPress:
      ++presses;
      break;
    case QEvent::Leave:
      ++leaves;
      break;
    default:
      break;
    }
    return false;
  }

 private:
  QWindow *window_;
};

class Wayland : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    weston_ = new Weston;
    if (auto why = weston_->start()) {
      skip_reason_ = *why;
      return;
    }
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    setenv("WAYLAND_DISPLAY", weston_->socket().c_str(), 1);
    unsetenv("QT_WAYLAND_DISABLE_WINDOWDECORATION");
    unsetenv("QT_WAYLAND_SHELL_INTEGRATION");
    static int argc = 1;
    static char name[] = "desktop_wayland_slow_test";
    static char *argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete weston_;
    weston_ = nullptr;
  }

  void SetUp() override {
    if (!skip_reason_.empty()) {
      GTEST_SKIP() << skip_reason_;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "wayland");
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }

  // The window's top left corner in the output: the pointer is put over its middle, and the
  // window is told where the pointer is on it.
  static std::optional<QPoint> locate(QWindow *window, XPointer &pointer, PointerWatch &watch) {
    // The compositor shows the window first.
    if (!wait_until([&] { return window->isExposed(); }, Program::patience)) {
      return std::nullopt;
    }
    // The pointer enters the output at the probe, so that the compositor's pointer is there and
    // the window under it is told of it. A report may still be on its way from before (an enter
    // after a resize): a place counts once a move of the pointer by (2, 1) is told as that
    // move. A few tries, a little apart.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const QPoint probe(output_width / 2 + 7 * attempt, output_height / 2);
      watch.last.reset();
      pointer.enter_at(probe);
      if (!wait_until([&] { return watch.last.has_value(); }, Program::patience)) {
        continue;
      }
      const QPoint first = *watch.last;
      pointer.move_to(probe + QPoint(2, 1));
      if (wait_until([&] { return watch.last == first + QPoint(2, 1); }, std::chrono::seconds(5))) {
        return probe - first;
      }
    }
    return std::nullopt;
  }

  // Puts the pointer on a point of the window and waits until the window knows it is there.
  static bool point_at(XPointer &pointer, PointerWatch &watch, QPoint origin, QPoint local) {
    watch.last.reset();
    pointer.move_to(origin + local);
    return wait_until([&] { return watch.last == local; }, Program::patience);
  }

  static inline Weston *weston_ = nullptr;
  static inline QGuiApplication *app_ = nullptr;
  static inline std::string skip_reason_;
  testing::TempDir config_;
};

QPoint local_point(QQuickItem *item, qreal fx, qreal fy) {
  return item->mapToScene(QPointF(item->width() * fx, item->height() * fy)).toPoint();
}

TEST_F(Wayland, SignsInAndSendsAMessage) {
  testing::Runner run;
  testing::DemoServer server{{}};
  const testing::DemoSeed seed = testing::seed_demo(server, run);

  Program program;
  ASSERT_NE(program.window(), nullptr);
  ASSERT_NE(program.wait_for("sign-in-card"), nullptr) << program.visible_ids();
  ASSERT_TRUE(program.type("server-input", QString::fromStdString(server.url())));
  ASSERT_TRUE(program.click("sign-in"));
  ASSERT_NE(program.wait_for("name-field"), nullptr) << "an open server starts in create mode";
  ASSERT_TRUE(program.open_sign_in_tab());
  ASSERT_TRUE(program.type("email-input", "ada@example.com"));
  ASSERT_TRUE(program.type("password-input", testing::demo_password));
  ASSERT_TRUE(program.click("sign-in"));
  ASSERT_NE(program.wait_for("composer-input"), nullptr) << program.visible_ids();
  ASSERT_NE(program.wait_for(QStringLiteral("msg-") + QString::number(seed.general_messages.at(0))),
            nullptr)
      << "the default channel's rows";

  const QString typed = QStringLiteral("Sent from a Wayland session");
  ASSERT_TRUE(program.type("composer-input", typed));
  program.key(Qt::Key_Return);
  QQuickItem *sent = program.wait_for_if([&](QQuickItem *item) {
    return item->objectName().startsWith('m') && item->property("text").toString().contains(typed);
  });
  ASSERT_NE(sent, nullptr) << "the sent message's row";
  EXPECT_EQ(program.wait_for("composer-input")->property("text").toString(), "");
}

// One drag of the pointer: pressed on a point of the window (found from its size), moved by
// `by`, released.
struct Drag {
  const char *what;
  std::function<QPoint(QSize)> at;
  QPoint by;
  QSize size_change;
  // Where the window's corner goes; none where the compositor decides (an edge on its left or
  // top: weston keeps either the opposite edge or the corner), and the corner is found again.
  std::optional<QPoint> origin_change;
};

TEST_F(Wayland, MovesByItsTitleBarAndResizesByItsEdges) {
  Program program;
  ASSERT_NE(program.window(), nullptr);
  QQuickWindow *window = program.window();
  QQuickItem *bar = program.wait_for_drawn("window-bar");
  ASSERT_NE(bar, nullptr) << program.visible_ids();
  ASSERT_TRUE(program.settle(bar));
  ASSERT_EQ(window->size(), QSize(1280, 800));

  XPointer pointer;
  ASSERT_TRUE(pointer.connect()) << "the compositor's window on the X display";
  PointerWatch watch(window);
  const std::optional<QPoint> found = locate(window, pointer, watch);
  ASSERT_TRUE(found.has_value()) << "the window is told where the pointer is on it";
  QPoint origin = *found;

  // A point of the title bar with nothing of its own on it; the grips lie 6 px wide along the
  // edges.
  const QPoint title = local_point(bar, 0.3, 0.5);
  // The window shrinks first, so that every drag stays inside the output wherever the
  // compositor first placed it.
  const Drag drags[] = {
      {"the bottom right corner", [](QSize s) { return QPoint(s.width() - 3, s.height() - 3); },
       QPoint(-200, -150), QSize(-200, -150), QPoint(0, 0)},
      {"the title bar moves the window", [title](QSize) { return title; }, QPoint(120, 60),
       QSize(0, 0), QPoint(120, 60)},
      {"the left edge", [](QSize s) { return QPoint(3, s.height() / 2); }, QPoint(100, 0),
       QSize(-100, 0), std::nullopt},
      {"the top edge", [](QSize s) { return QPoint(s.width() / 2, 3); }, QPoint(0, 60),
       QSize(0, -60), std::nullopt},
      {"the right edge", [](QSize s) { return QPoint(s.width() - 3, s.height() / 2); },
       QPoint(-80, 0), QSize(-80, 0), QPoint(0, 0)},
  };
  for (const Drag &drag : drags) {
    SCOPED_TRACE(drag.what);
    const QSize size = window->size();
    const QPoint at = drag.at(size);
    ASSERT_TRUE(point_at(pointer, watch, origin, at))
        << "the pointer reaches " << at.x() << "," << at.y();
    const int leaves = watch.leaves;
    const int presses = watch.presses;
    pointer.press();
    ASSERT_TRUE(wait_until([&] { return watch.presses > presses; }, Program::patience));
    // A title bar starts its move on the first movement after the press; an edge at once.
    pointer.move_to(origin + at + QPoint(drag.by.x() > 0 ? 1 : -1, 0));
    ASSERT_TRUE(wait_until([&] { return watch.leaves > leaves; }, Program::patience))
        << "the compositor takes the pointer for its move or resize";
    pointer.move_to(origin + at + drag.by);
    const QSize wanted = size + drag.size_change;
    EXPECT_TRUE(wait_until([&] { return window->size() == wanted; }, Program::patience))
        << window->width() << "x" << window->height();
    pointer.release();

    // The window's corner is where the drag took it: the pointer put on a point of the window
    // there is told that point.
    if (!drag.origin_change) {
      const std::optional<QPoint> again = locate(window, pointer, watch);
      ASSERT_TRUE(again.has_value());
      origin = *again;
    } else {
      origin += *drag.origin_change;
    }
    const QPoint inside(40, 200);
    ASSERT_TRUE(point_at(pointer, watch, origin, inside))
        << "the window's corner is not at " << origin.x() << "," << origin.y() << ": told "
        << (watch.last ? watch.last->x() : -1) << "," << (watch.last ? watch.last->y() : -1)
        << " for " << inside.x() << "," << inside.y();
    EXPECT_EQ(window->size(), wanted) << "the size holds after the release";
  }
  // The views follow the window's size.
  QQuickItem *frame = program.now("window-frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->size(), window->size());
}

TEST_F(Wayland, MaximisesAndRestoresWithItsOwnFrameAndControls) {
  Program program;
  ASSERT_NE(program.window(), nullptr);
  QQuickWindow *window = program.window();
  ASSERT_NE(program.wait_for_drawn("window-close"), nullptr) << program.visible_ids();

  // The frame is the program's own: no margins of Qt's decorations around the content, the
  // program's rounded frame with its border, and its own controls in the title bar.
  EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window->frameMargins(), QMargins());
  QQuickItem *frame = program.now("window-frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->property("radius").toInt(), 12);
  EXPECT_EQ(frame->property("border").value<QObject *>()->property("width").toInt(), 1);
  for (const char *id : {"window-minimize", "window-maximize", "window-close"}) {
    EXPECT_NE(program.drawn_now(id), nullptr) << id;
  }

  XPointer pointer;
  ASSERT_TRUE(pointer.connect()) << "the compositor's window on the X display";
  PointerWatch watch(window);
  const std::optional<QPoint> found = locate(window, pointer, watch);
  ASSERT_TRUE(found.has_value()) << "the window is told where the pointer is on it";
  QPoint origin = *found;
  // Its content begins at the surface's corner: the pointer two pixels in is two pixels in.
  EXPECT_TRUE(point_at(pointer, watch, origin, QPoint(2, 2)));

  const QSize normal = window->size();
  const auto click = [&](const QString &id) {
    QQuickItem *button = program.wait_for_drawn(id);
    if (button == nullptr || !program.settle(button)) {
      return false;
    }
    const int presses = watch.presses;
    const QPoint at = local_point(button, 0.5, 0.5);
    pointer.move_to(origin + at);
    if (!wait_until([&] { return watch.last == at; }, Program::patience)) {
      return false;
    }
    pointer.press();
    pointer.release();
    return wait_until([&] { return watch.presses > presses; }, Program::patience);
  };

  ASSERT_TRUE(click("window-maximize"));
  ASSERT_TRUE(
      wait_until([&] { return window->visibility() == QWindow::Maximized; }, Program::patience));
  ASSERT_TRUE(wait_until([&] { return window->width() == output_width; }, Program::patience))
      << window->width() << "x" << window->height();
  EXPECT_GT(window->height(), normal.height());
  EXPECT_LE(window->height(), output_height);
  EXPECT_TRUE(wait_until([&] { return frame->property("radius").toInt() == 0; }))
      << "square corners while maximised";
  EXPECT_EQ(frame->size(), window->size());
  EXPECT_EQ(program.now("window-maximize"), nullptr);

  // Maximised, the window's corner is the output's free area's: restoring goes by the button.
  ASSERT_TRUE(wait_until([&] { return program.drawn_now("window-restore") != nullptr; }));
  const std::optional<QPoint> maximised_at = locate(window, pointer, watch);
  ASSERT_TRUE(maximised_at.has_value());
  EXPECT_EQ(maximised_at->x(), 0);
  origin = *maximised_at;
  ASSERT_TRUE(click("window-restore"));
  ASSERT_TRUE(
      wait_until([&] { return window->visibility() == QWindow::Windowed; }, Program::patience));
  EXPECT_TRUE(wait_until([&] { return window->size() == normal; }, Program::patience))
      << window->width() << "x" << window->height();
  EXPECT_TRUE(wait_until([&] { return frame->property("radius").toInt() == 12; }))
      << "rounded again";
  EXPECT_NE(program.drawn_now("window-maximize"), nullptr);
}

}  // namespace
}  // namespace dwen
