// The message list and composer end to end on a virtual X display, in the real program against
// the seeded demo server: sign in, see the channel's rows, send with the composer, open the emoji
// picker from a row's hover bar, choose from its grid, see the chip come back and take it back,
// then attach a picture and see its row draw it; and in two windows, a picture and a file sent
// from one arrive in the other and download there.
#include "messages/composer.hpp"
#include "messages/composer_files.hpp"
#include "messages/message_files.hpp"
#include "messages/workspace_messages.hpp"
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
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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

// The file chooser's stand-in: it answers every request with the same paths.
class AnsweringPicker : public composer_files::FilePicker {
 public:
  explicit AnsweringPicker(std::filesystem::path path) : paths_{std::move(path)} {}
  explicit AnsweringPicker(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
  void pick(QObject * /*context*/, Picked picked) override { picked(paths_); }

 private:
  std::vector<std::filesystem::path> paths_;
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

// What the desktop is asked to do with finished downloads, recorded instead of done.
class RecordingPlatform : public message_files::FilePlatform {
 public:
  explicit RecordingPlatform(std::vector<std::filesystem::path> &opened,
                             std::vector<std::filesystem::path> &revealed)
      : opened_(opened), revealed_(revealed) {}
  void open(const std::filesystem::path &path) override { opened_.push_back(path); }
  void reveal(const std::filesystem::path &path) override { revealed_.push_back(path); }

 private:
  std::vector<std::filesystem::path> &opened_;
  std::vector<std::filesystem::path> &revealed_;
};

// Signs in at the server from the add-server card, which opens in create mode.
::testing::AssertionResult sign_in(Program &program, const QString &url, const QString &email) {
  if (!wait_until([&] { return program.window()->isExposed(); }, Program::patience)) {
    return ::testing::AssertionFailure() << "the window is not shown";
  }
  if (!program.replace("server-input", url) || !program.click("sign-in") ||
      program.wait_for_drawn("name-field") == nullptr || !program.open_sign_in_tab()) {
    return ::testing::AssertionFailure() << "the sign-in tab did not open";
  }
  if (!program.replace("email-input", email) ||
      !program.replace("password-input", QString::fromLatin1(testing::demo_password)) ||
      !program.click("sign-in") || !program.wait_text("pane-title", "general")) {
    return ::testing::AssertionFailure() << "the workspace did not open #general";
  }
  return ::testing::AssertionSuccess();
}

std::string contents(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool starts_with(QQuickItem *item, const char *prefix) {
  return item->objectName().startsWith(QLatin1String(prefix)) && item->width() > 0 &&
         item->height() > 0;
}

// Two windows, Ada's and Alan's: Ada attaches a picture and a text file through the attach
// button and sends them; Alan's window draws the picture from its thumbnail and the file as a
// card, and both download there with what Ada sent.
TEST(MessagesFlow, AFileAndAPictureGoFromOneWindowToTheOtherAndBothDownload) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
  QGuiApplication::setQuitOnLastWindowClosed(false);
  testing::TempDir seed_profile;
  testing::TempDir alan_profile;
  testing::TempDir ada_profile;
  testing::TempDir files;
  setenv("XDG_CONFIG_HOME", seed_profile.path().c_str(), 1);
  testing::Runner run;
  testing::DemoServer server{{}};
  const testing::DemoSeed seed = testing::seed_demo(server, run);
  const QString url = QString::fromStdString(server.url());

  setenv("XDG_CONFIG_HOME", alan_profile.path().c_str(), 1);
  Program alan;
  ASSERT_NE(alan.window(), nullptr);
  ASSERT_TRUE(sign_in(alan, url, "alan@example.com"));
  setenv("XDG_CONFIG_HOME", ada_profile.path().c_str(), 1);
  Program ada;
  ASSERT_NE(ada.window(), nullptr);
  ASSERT_TRUE(sign_in(ada, url, "ada@example.com"));

  // What Ada picks: a picture and a text file.
  const std::filesystem::path picture = files.path() / "harbour.png";
  QImage image(640, 320, QImage::Format_RGB32);
  image.fill(QColor(200, 90, 40));
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string()), "PNG"));
  const std::filesystem::path notes = files.path() / "notes.txt";
  {
    std::ofstream out(notes, std::ios::binary);
    out << "Agenda: the harbour walk, then lunch.\n";
  }
  composer::Composer *composer = pane_composer(ada);
  ASSERT_NE(composer, nullptr);
  composer->set_picker(std::make_unique<AnsweringPicker>(std::vector{picture, notes}));
  ASSERT_TRUE(ada.click("attach"));
  ASSERT_TRUE(wait_until([&] { return tray_ready(*composer) && composer->trayCount() == 2; },
                         Program::patience))
      << "the files do not upload";
  ASSERT_TRUE(ada.type("composer-input", "the harbour and the notes"));
  ada.key(Qt::Key_Return);

  // Alan's window: the picture from its thumbnail, 360 x 180 in its box, and the file's card.
  QQuickItem *shown_picture =
      alan.wait_for_if([](QQuickItem *item) { return starts_with(item, "picture-"); });
  ASSERT_NE(shown_picture, nullptr) << "the picture does not arrive";
  EXPECT_EQ(shown_picture->width(), 360);
  EXPECT_EQ(shown_picture->height(), 180);
  const QString picture_id = shown_picture->objectName();
  QQuickItem *card = alan.wait_for_if([](QQuickItem *item) {
    return starts_with(item, "file-") && !item->objectName().endsWith("-tip");
  });
  ASSERT_NE(card, nullptr) << "the file's card does not arrive";
  const QString card_id = card->objectName();
  EXPECT_TRUE(alan.wait_shows(card_id, "notes.txt"));

  // Both download in Alan's window: the picture is opened, the file saved and shown.
  QQuickItem *workspace = alan.wait_for("workspace");
  ASSERT_NE(workspace, nullptr);
  auto *messages = qobject_cast<messages::WorkspaceMessages *>(
      workspace->property("messages").value<QObject *>());
  ASSERT_NE(messages, nullptr);
  std::vector<std::filesystem::path> opened;
  std::vector<std::filesystem::path> revealed;
  messages->downloads().set_platform(std::make_unique<RecordingPlatform>(opened, revealed));
  testing::TempDir saved_to;
  messages->downloads().set_save_folder(saved_to.path());
  // The items are looked up again by their ids: the rows may have been made again since.
  ASSERT_TRUE(alan.click(picture_id));
  ASSERT_TRUE(wait_until([&] { return !opened.empty(); }, Program::patience))
      << "the picture is not opened";
  EXPECT_EQ(contents(opened.front()), contents(picture));
  ASSERT_TRUE(alan.click(card_id));
  ASSERT_TRUE(wait_until([&] { return !revealed.empty(); }, Program::patience))
      << "the file is not saved";
  EXPECT_EQ(revealed.front(), saved_to.path() / "notes.txt");
  EXPECT_EQ(contents(revealed.front()), contents(notes));
  EXPECT_EQ(alan.now("error"), nullptr) << "no error line";
}

}  // namespace
}  // namespace dwen
