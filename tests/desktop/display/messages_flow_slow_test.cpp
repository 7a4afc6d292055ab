// The message list and composer end to end on a virtual X display, in the real program against
// the seeded demo server: sign in, see the channel's rows, send with the composer, open the emoji
// picker from a row's hover bar, choose from its grid, see the chip come back and take it back,
// then attach a picture and see its row draw it.
#include "messages/composer.hpp"
#include "messages/composer_files.hpp"
#include "program_driver.hpp"

#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/run.hpp"
#include "dwen/testing/test_ca.hpp"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using testing::find_shown;
using testing::find_shown_if;
using testing::Program;
using testing::wait_until;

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

// The file chooser's stand-in: it answers every request with one path.
class AnsweringPicker : public composer_files::FilePicker {
 public:
  explicit AnsweringPicker(std::filesystem::path path) : path_(std::move(path)) {}
  void pick(QObject * /*context*/, Picked picked) override { picked({path_}); }

 private:
  std::filesystem::path path_;
};

// The view-model behind the pane's composer box (the thread's has another input name).
composer::Composer *pane_composer(Program &program) {
  QQuickItem *box = program.wait_for_if([](QQuickItem *item) {
    return item->property("inputName").toString() == "composer-input" &&
           item->property("composer").value<QObject *>() != nullptr;
  });
  return box == nullptr
             ? nullptr
             : qobject_cast<composer::Composer *>(box->property("composer").value<QObject *>());
}

bool tray_ready(const composer::Composer &composer) {
  const auto &items = composer.tray().items();
  return !items.empty() && std::ranges::all_of(items, [](const composer_files::TrayItem &item) {
    return item.state == composer_files::TrayItem::State::Ready;
  });
}

QString id_of(const char *prefix, std::int64_t id) {
  return QString::fromLatin1(prefix) + QString::number(id);
}

TEST(MessagesFlow, RowsSendingAPictureAndAReactionChosenInThePickersGrid) {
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
  QQuickItem *line = program.wait_for_if(sent_line);
  ASSERT_NE(line, nullptr);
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
  ASSERT_TRUE(program.wait_gone("dialog"));
  const QString chip = id_of("reaction-", target) + QStringLiteral("-\U0001F600");
  ASSERT_NE(program.wait_for(chip), nullptr) << "the chip comes back";

  // The reader's own chip takes the reaction back.
  ASSERT_TRUE(program.click(chip));
  EXPECT_TRUE(program.wait_gone(chip)) << "the chip goes";

  // A picture through the attach button: the tray uploads it, Enter sends it, and its row draws
  // the picture.
  const std::filesystem::path picture = config.path() / "plan.png";
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string()), "PNG"));
  composer::Composer *composer = pane_composer(program);
  ASSERT_NE(composer, nullptr);
  ASSERT_EQ(
      find_shown_if(program.root(),
                    [](QQuickItem *item) { return item->objectName().startsWith("picture-"); }),
      nullptr)
      << "the channel holds no picture before";
  composer->set_picker(std::make_unique<AnsweringPicker>(picture));
  ASSERT_TRUE(program.click("attach"));
  ASSERT_TRUE(wait_until([&] { return tray_ready(*composer); }, Program::patience))
      << "the picture does not upload";
  ASSERT_TRUE(program.type("composer-input", "the plan"));
  program.key(Qt::Key_Return);
  const auto drawn_picture = [](QQuickItem *item) {
    return item->objectName().startsWith("picture-") && item->width() > 0 && item->height() > 0;
  };
  QQuickItem *shown_picture = program.wait_for_if(drawn_picture);
  ASSERT_NE(shown_picture, nullptr) << "the sent picture's row does not draw it";
  EXPECT_EQ(composer->trayCount(), 0);
}

}  // namespace
}  // namespace dwen
