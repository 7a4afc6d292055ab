// The message list and composer end to end on a virtual X display, in the real program against
// the seeded demo server: sign in, see the channel's rows, send with the composer, open the emoji
// picker from a row's hover bar, choose from its grid and see the chip come back.
#include "shell/window.hpp"

#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/run.hpp"
#include "dwen/testing/test_ca.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using testing::wait_until;

bool shown(QQuickItem *item) {
  for (QQuickItem *at = item; at != nullptr; at = at->parentItem()) {
    if (!at->isVisible()) {
      return false;
    }
  }
  return true;
}

QQuickItem *find_shown(QQuickItem *root, const std::function<bool(QQuickItem *)> &match) {
  if (match(root) && shown(root)) {
    return root;
  }
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = find_shown(child, match)) {
      return found;
    }
  }
  return nullptr;
}

QQuickItem *find_shown(QQuickItem *root, const QString &name) {
  return find_shown(root, [&](QQuickItem *item) { return item->objectName() == name; });
}

// The shown delegates of a grid or list: the children of its content item that carry an id.
int shown_cells(QQuickItem *view) {
  const auto content = view->property("contentItem").value<QQuickItem *>();
  if (content == nullptr) {
    return 0;
  }
  int cells = 0;
  for (QQuickItem *child : content->childItems()) {
    cells += !child->objectName().isEmpty() && child->isVisible() && child->width() > 0 ? 1 : 0;
  }
  return cells;
}

class Program {
 public:
  Program() {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    window_ = app::start_app(*engine_);
  }
  QQuickWindow *window() const { return window_; }
  QQuickItem *root() const { return window_->contentItem(); }

  QQuickItem *wait_for(const QString &id) {
    wait_until([&] { return find_shown(root(), id) != nullptr; }, std::chrono::seconds(30));
    return find_shown(root(), id);
  }
  QPoint middle(QQuickItem *item) const {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  bool click(QQuickItem *item) {
    if (item == nullptr) {
      return false;
    }
    QTest::mouseMove(window_, middle(item));
    QTest::mouseClick(window_, Qt::LeftButton, {}, middle(item));
    return true;
  }
  bool click(const QString &id) { return click(wait_for(id)); }
  bool type(const QString &id, const QString &text) {
    QQuickItem *item = wait_for(id);
    if (item == nullptr) {
      return false;
    }
    item->forceActiveFocus();
    // One key per character; a character beyond the first plane goes as its surrogate pair.
    for (qsizetype i = 0; i < text.size(); ++i) {
      const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
      const QString c = text.mid(i, length);
      i += length - 1;
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, c);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, c);
      QGuiApplication::sendEvent(window_, &press);
      QGuiApplication::sendEvent(window_, &release);
    }
    return true;
  }
  void key(Qt::Key key) { QTest::keyClick(window_, key); }

 private:
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow *window_ = nullptr;
};

QString id_of(const char *prefix, std::int64_t id) {
  return QString::fromLatin1(prefix) + QString::number(id);
}

TEST(MessagesFlow, RowsSendingAndAReactionChosenInThePickersGrid) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
  QGuiApplication::setQuitOnLastWindowClosed(false);
  testing::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  testing::Runner run;
  testing::DemoServer server{{}};
  const testing::DemoSeed seed = testing::seed_demo(server, run);

  Program program;
  ASSERT_NE(program.window(), nullptr);
  ASSERT_NE(program.wait_for("sign-in-card"), nullptr);
  ASSERT_TRUE(program.type("server-input", QString::fromStdString(server.url())));
  ASSERT_TRUE(program.click("sign-in"));
  ASSERT_NE(program.wait_for("name-field"), nullptr);
  ASSERT_TRUE(program.click("Sign in"));
  ASSERT_TRUE(program.type("email-input", "ada@example.com"));
  ASSERT_TRUE(program.type("password-input", testing::demo_password));
  ASSERT_TRUE(program.click("sign-in"));
  ASSERT_NE(program.wait_for("composer-input"), nullptr);

  // The default channel's rows, the seeded reaction among them.
  for (const auto id : seed.general_messages) {
    EXPECT_NE(program.wait_for(id_of("msg-", id)), nullptr) << id;
  }
  EXPECT_NE(program.wait_for(QString::fromStdString("reaction-" + std::to_string(seed.reacted) +
                                                    "-" + seed.reaction)),
            nullptr);

  // Sent with Enter: the row comes back with the code span and the emoji in its text, and the
  // composer is empty again.
  const QString typed = QStringLiteral("Run `make check` now \U0001F680");
  ASSERT_TRUE(program.type("composer-input", typed));
  program.key(Qt::Key_Return);
  const auto sent_line = [&](QQuickItem *item) {
    const QString text = item->property("text").toString();
    return item->objectName().startsWith('m') && text.contains("make check") &&
           text.contains(QStringLiteral("\U0001F680"));
  };
  ASSERT_TRUE(wait_until([&] { return find_shown(program.root(), sent_line) != nullptr; },
                         std::chrono::seconds(30)));
  QQuickItem *line = find_shown(program.root(), sent_line);
  EXPECT_FALSE(line->property("text").toString().contains('`')) << "the code span is drawn";
  EXPECT_EQ(program.wait_for("composer-input")->property("text").toString(), "");

  // Alan's message: hover for its bar, ask for a reaction, and choose from the grid.
  const std::int64_t target = seed.general_messages.at(1);
  QQuickItem *row = program.wait_for(id_of("msg-", target));
  ASSERT_NE(row, nullptr);
  QTest::mouseMove(program.window(), program.middle(row));
  ASSERT_TRUE(program.click(id_of("Add a reaction-", target)));
  ASSERT_NE(program.wait_for("dialog"), nullptr);
  QQuickItem *grid = program.wait_for("emoji-grid");
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(wait_until([&] { return shown_cells(grid) >= 9 * 6; }))
      << "the grid draws " << shown_cells(grid) << " cells";
  QQuickItem *first = find_shown(grid, QStringLiteral("\U0001F600"));
  ASSERT_NE(first, nullptr) << "the catalogue's first emoji opens the grid";
  ASSERT_TRUE(program.click(first));
  ASSERT_TRUE(wait_until([&] { return find_shown(program.root(), "dialog") == nullptr; }));
  EXPECT_NE(program.wait_for(id_of("reaction-", target) + QStringLiteral("-\U0001F600")), nullptr)
      << "the chip comes back";
}

}  // namespace
}  // namespace dwen
