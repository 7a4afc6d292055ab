// The main window on a real (virtual) X display.
#include "shell/window.hpp"
#include "shell/palette.hpp"
#include "shell/theme.hpp"

#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/test_ca.hpp"

#include <QColor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <memory>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

// The first visible item of that name (hidden views keep bars of their own).
QQuickItem *find_item(QQuickItem *root, const QString &name) {
  if (!root->isVisible()) {
    return nullptr;
  }
  if (root->objectName() == name) {
    return root;
  }
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = find_item(child, name)) {
      return found;
    }
  }
  return nullptr;
}

int colourful_pixels(const QImage &image, const QRect &area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      count += c.hslSaturationF() > 0.5 && c.lightnessF() > 0.15 && c.lightnessF() < 0.9 ? 1 : 0;
    }
  }
  return count;
}

class MainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
    // A profile of its own: no stored servers, so the window shows the add-server card.
    config_ = new dwen::testing::TempDir;
    setenv("XDG_CONFIG_HOME", config_->path().c_str(), 1);
    engine_ = new QQmlApplicationEngine;
    window_ = app::start_app(*engine_);
    ASSERT_NE(window_, nullptr);
    // The window shows once the desktop's appearance is known; the checks start after its first
    // frame, when every layout has been polished.
    static bool swapped = false;
    QObject::connect(window_, &QQuickWindow::frameSwapped, window_, [] {
      if (!swapped) {
        views_in_first_frame_ = find_item(window_->contentItem(), "app-views") != nullptr;
      }
      swapped = true;
    });
    ASSERT_TRUE(dwen::testing::wait_until([] { return window_->isExposed() && swapped; }));
    // The views follow that frame.
    ASSERT_TRUE(dwen::testing::wait_until(
        [] { return find_item(window_->contentItem(), "window-close") != nullptr; }));
    // And the stored accounts, read off the UI thread.
    ASSERT_TRUE(dwen::testing::wait_until([] {
      QObject *app = window_->property("app").value<QObject *>();
      return app != nullptr && app->property("loaded").toBool();
    }));
  }

  // The engine (and the window it owns) goes while the application still stands.
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
    window_ = nullptr;
    delete config_;
    config_ = nullptr;
  }

  QImage grab() {
    window_->update();
    return window_->grabWindow();
  }

  static inline dwen::testing::TempDir *config_ = nullptr;
  static inline QQmlApplicationEngine *engine_ = nullptr;
  static inline QQuickWindow *window_ = nullptr;
  static inline bool views_in_first_frame_ = true;
};

// Nothing but the window is on the way to its first frame: the views are loaded once it is out,
// and draw over the same background.
TEST_F(MainWindow, TheFirstFrameIsTheWindowAloneAndTheViewsFollowIt) {
  EXPECT_FALSE(views_in_first_frame_);
  EXPECT_NE(find_item(window_->contentItem(), "app-views"), nullptr);
  EXPECT_NE(find_item(window_->contentItem(), "window-frame"), nullptr);
  // No stored servers: the add-server card, under the title bar.
  EXPECT_NE(find_item(window_->contentItem(), "window-bar"), nullptr);
  EXPECT_EQ(window_->property("app").value<QObject *>()->property("content").toString(),
            "add-server");
}

TEST_F(MainWindow, OpensCentredAt1280By800AndCannotShrinkBelow720By480) {
  EXPECT_EQ(window_->size(), QSize(1280, 800));
  EXPECT_EQ(window_->minimumSize(), QSize(720, 480));
  EXPECT_EQ(window_->title(), "Dwen");
  EXPECT_TRUE(window_->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(QGuiApplication::desktopFileName(), "org.kestrum.Dwen");
  const QRect screen = window_->screen()->availableGeometry();
  EXPECT_EQ(window_->geometry().center(), screen.center());

  // The window manager keeps the window at least this big: it reads the size hints.
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  xcb_connection_t *connection = x11->connection();
  const auto cookie = xcb_get_property(connection, 0, xcb_window_t(window_->winId()),
                                       XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18);
  xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
  ASSERT_NE(reply, nullptr);
  ASSERT_GE(xcb_get_property_value_length(reply), int(7 * sizeof(std::uint32_t)));
  const auto *hints = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
  constexpr std::uint32_t min_size_flag = 1u << 4;
  EXPECT_TRUE(hints[0] & min_size_flag);
  EXPECT_EQ(hints[5], 720u);
  EXPECT_EQ(hints[6], 480u);
  std::free(reply);
}

// Docks and task switchers match the window to its desktop file by WM_CLASS.
TEST_F(MainWindow, WmClassIsTheDesktopFilesStartupWmClass) {
  std::ifstream desktop_file(DWEN_DESKTOP_FILE);
  ASSERT_TRUE(desktop_file) << DWEN_DESKTOP_FILE;
  std::string startup_class;
  for (std::string line; std::getline(desktop_file, line);) {
    if (line.starts_with("StartupWMClass=")) {
      startup_class = line.substr(std::string_view("StartupWMClass=").size());
    }
  }
  ASSERT_EQ(startup_class, "org.kestrum.Dwen");

  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  xcb_connection_t *connection = x11->connection();
  const auto cookie = xcb_get_property(connection, 0, xcb_window_t(window_->winId()),
                                       XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
  xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
  ASSERT_NE(reply, nullptr);
  const std::string value(static_cast<const char *>(xcb_get_property_value(reply)),
                          std::size_t(xcb_get_property_value_length(reply)));
  std::free(reply);
  // Instance name and class name, each ended by a zero byte.
  const auto first_end = value.find('\0');
  ASSERT_NE(first_end, std::string::npos) << value;
  const std::string instance = value.substr(0, first_end);
  const std::string class_name =
      value.substr(first_end + 1, value.find('\0', first_end + 1) - first_end - 1);
  EXPECT_EQ(instance, startup_class);
  EXPECT_EQ(class_name, startup_class);
}

TEST_F(MainWindow, TheTitleBarShowsTheWindowControlsInThePalette) {
  QQuickItem *close = find_item(window_->contentItem(), "window-close");
  QQuickItem *minimise = find_item(window_->contentItem(), "window-minimize");
  ASSERT_NE(close, nullptr);
  ASSERT_NE(minimise, nullptr);
  const QPointF at = close->mapToScene(QPointF(close->width() / 2, close->height() / 2));
  // The app view's bar over the add-server card: 46 high, its buttons 6 px in from the frame.
  EXPECT_NEAR(at.x(), 1280 - 1 - 6 - 17, 1.0);
  EXPECT_NEAR(at.y(), 1 + 23, 1.0);
  EXPECT_LT(minimise->mapToScene(QPointF(0, 0)).x(), close->mapToScene(QPointF(0, 0)).x());

  const QImage shot = grab();
  const QColor background = palette::to_qcolor(theme::palette().app_bg);
  // Beside the card, which stands in the middle.
  EXPECT_EQ(shot.pixelColor(200, 400).rgb(), background.rgb());
  // The disc behind the icon differs from the bar; the cross in its middle is darker still.
  const QColor disc = shot.pixelColor(int(at.x()) + 9, int(at.y()));
  EXPECT_NE(disc.rgb(), background.rgb());
  EXPECT_LT(shot.pixelColor(int(at.x()), int(at.y())).lightnessF(), disc.lightnessF());
}

TEST_F(MainWindow, AColourEmojiIsDrawnInColour) {
  QQmlComponent component(engine_);
  component.setData(
      "import QtQuick\nimport Dwen\nEmojiGlyph { x: 100; y: 100; emoji: \"\U0001F600\"; size: 64 }",
      QUrl("emoji.qml"));
  std::unique_ptr<QObject> made(component.create());
  ASSERT_NE(made, nullptr) << component.errorString().toStdString();
  auto *glyph = qobject_cast<QQuickItem *>(made.get());
  glyph->setParentItem(window_->contentItem());
  ASSERT_TRUE(dwen::testing::wait_until([&] {
    return colourful_pixels(grab(), QRect(100, 100, 80, 80)) > 400;
  })) << "the emoji is missing or grey";
  glyph->setParentItem(nullptr);
}

TEST_F(MainWindow, ClosingTheWindowQuitsTheApplication) {
  QTimer::singleShot(0, window_, [] { window_->close(); });
  QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(QGuiApplication::exec(), 0);
}

}  // namespace
}  // namespace dwen
