// Where the keys go, end to end on a virtual X display, in the real program against the seeded
// demo server, typed as a person types: no input is focused by the test, a key goes to whatever
// holds the keyboard. The sign-in card's first fields and the first conversation's composer take
// it at once; every layer opened with the clicks a person makes (dialogs, pickers, the me menu,
// the settings windows, a list view) takes it from the composer behind, keeps it after a sign-out
// on the Servers page, closes on Escape and gives it back to the composer; and what is typed in
// a dialog stays while live events change the workspace behind it.
#include "program_driver.hpp"

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/quick_drive.hpp"
#include "dwen/testing/test_ca.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using testing::Program;
using testing::wait_until;

QString id_of(const char *prefix, std::int64_t id) {
  return QString::fromLatin1(prefix) + QString::number(id);
}

bool editable(QQuickItem *item) {
  return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

// Every text input of the window, shown or not (a hidden composer counts), with its text.
struct Input {
  QPointer<QQuickItem> item;
  QString name;
  QString text;
};
std::vector<Input> inputs(QQuickItem *root) {
  std::vector<Input> out;
  const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
    if (editable(item)) {
      out.push_back({item, item->objectName(), item->property("text").toString()});
    }
    for (QQuickItem *child : item->childItems()) {
      walk(child);
    }
  };
  walk(root);
  return out;
}

// The names of the inputs whose text is not what it was (an input made since counts when it
// holds text); an unnamed one shows as "?".
QStringList changed_inputs(const std::vector<Input> &before, QQuickItem *root) {
  QStringList changed;
  for (const Input &now : inputs(root)) {
    bool known = false;
    for (const Input &was : before) {
      if (was.item == now.item) {
        known = true;
        if (was.text != now.text) {
          changed << (now.name.isEmpty() ? QStringLiteral("?") : now.name);
        }
      }
    }
    if (!known && !now.text.isEmpty()) {
      changed << (now.name.isEmpty() ? QStringLiteral("?") : now.name);
    }
  }
  return changed;
}

QQuickItem *focused(Program &program) {
  return program.window()->activeFocusItem();
}

// Waits until the shown input with that id holds the keyboard, as a person waits for the caret.
bool wait_focus(Program &program, const QString &id) {
  return wait_until(
      [&] {
        QQuickItem *item = program.now(id);
        return item != nullptr && item->hasActiveFocus();
      },
      Program::patience);
}

void type(Program &program, const QString &text) {
  testing::send_text(program.window(), text);
}

QString text_of(Program &program, const QString &id) {
  QQuickItem *item = program.now(id);
  return item != nullptr ? item->property("text").toString() : QStringLiteral("<gone>");
}

// Empties the focused composer with the keys a person uses.
void clear_focused(Program &program) {
  QTest::keyClick(program.window(), Qt::Key_A, Qt::ControlModifier);
  program.key(Qt::Key_Backspace);
}

// The add-server card up to the workspace: the server field has the keyboard at once, Return
// finds the server (an open one starts in create mode with the name field focused), the "Sign
// in" tab gives the e-mail field the keyboard, the password field is clicked.
::testing::AssertionResult sign_in(Program &program, const QString &url, const QString &email) {
  if (!wait_until([&] { return program.window()->isExposed(); }, Program::patience) ||
      !program.activate()) {
    return ::testing::AssertionFailure() << "the window is not shown";
  }
  if (!wait_focus(program, "server-input")) {
    return ::testing::AssertionFailure() << "the server field did not take the keyboard";
  }
  type(program, url);
  if (text_of(program, "server-input") != url) {
    return ::testing::AssertionFailure() << "the address went elsewhere";
  }
  program.key(Qt::Key_Return);
  if (!wait_focus(program, "name-input")) {
    return ::testing::AssertionFailure() << "the name field did not take the keyboard";
  }
  type(program, "A");
  if (text_of(program, "name-input") != "A") {
    return ::testing::AssertionFailure() << "the name went elsewhere";
  }
  if (!program.open_sign_in_tab()) {
    return ::testing::AssertionFailure() << "the sign-in tab did not open";
  }
  if (!wait_focus(program, "email-input")) {
    return ::testing::AssertionFailure() << "the e-mail field did not take the keyboard";
  }
  type(program, email);
  if (text_of(program, "email-input") != email) {
    return ::testing::AssertionFailure() << "the e-mail went elsewhere";
  }
  if (!program.click("password-input")) {
    return ::testing::AssertionFailure() << "no password field";
  }
  type(program, QString::fromLatin1(testing::demo_password));
  program.key(Qt::Key_Return);
  if (!program.wait_text("pane-title", "general")) {
    return ::testing::AssertionFailure() << "the workspace did not open #general";
  }
  return ::testing::AssertionSuccess();
}

// The composer of the open conversation takes what is typed without a click; it is emptied again.
::testing::AssertionResult composer_takes_keys(Program &program, const char *when) {
  if (!wait_focus(program, "composer-input")) {
    return ::testing::AssertionFailure()
           << when << ": the composer does not have the keyboard; it is at "
           << (focused(program) ? focused(program)->metaObject()->className() : "nothing");
  }
  type(program, "y");
  const QString got = text_of(program, "composer-input");
  clear_focused(program);
  if (got != "y") {
    return ::testing::AssertionFailure()
           << when << ": the composer holds \"" << got.toStdString() << "\"";
  }
  if (text_of(program, "composer-input") != "") {
    return ::testing::AssertionFailure() << when << ": the composer was not emptied";
  }
  return ::testing::AssertionSuccess();
}

// What a person sends: the messages Ada has posted at that server.
std::size_t sent(testing::DemoServer &server, const testing::DemoSeed &seed) {
  return server.conversations().messages_of(seed.ada).size();
}

// After a run of keys that must send nothing, one message sent with the composer must be the
// only new one at the server once it arrived: a stray send started earlier would be there too.
void expect_only_the_marker(Program &program, testing::DemoServer &server,
                            const testing::DemoSeed &seed, std::size_t before) {
  ASSERT_TRUE(wait_focus(program, "composer-input"));
  type(program, "marker");
  program.key(Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return sent(server, seed) >= before + 1; }, Program::patience));
  EXPECT_EQ(sent(server, seed), before + 1) << "something else was sent";
}

class FocusLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
    QGuiApplication::setQuitOnLastWindowClosed(false);
    setenv("XDG_CONFIG_HOME", profile_.path().c_str(), 1);
  }

  testing::TempDir profile_;
  testing::Runner run_;
};

TEST_F(FocusLayers, EachLayerTakesTheKeysFromTheComposerAndEscapeGivesThemBack) {
  testing::DemoServer server({.info = {}, .port = 0});
  const testing::DemoSeed seed = testing::seed_demo(server, run_);
  const QString url = QString::fromStdString(server.url());
  Program ada;
  ASSERT_NE(ada.window(), nullptr);
  ASSERT_TRUE(sign_in(ada, url, "ada@example.com"));
  ASSERT_NE(ada.wait_for(id_of("msg-", seed.general_messages.at(1))), nullptr);
  ASSERT_TRUE(composer_takes_keys(ada, "after sign-in"));
  const std::size_t before = sent(server, seed);

  struct Layer {
    const char *name;
    std::function<bool()> open;  // the clicks a person makes
    QString shown;               // the layer's id while it is open; empty: none to close
    QString takes;               // the input a typed letter lands in; empty: none
    bool press_return;           // Return is pressed too (it submits nothing of the layer's)
  };
  const std::int64_t alans = seed.general_messages.at(1);
  const auto reaction = [&] {
    QQuickItem *row = ada.wait_for(id_of("msg-", alans));
    return ada.hover(row) && ada.click(id_of("Add a reaction-", alans));
  };
  const auto me_menu_item = [&](const char *item) {
    return ada.click("me") && ada.click(QString::fromLatin1(item));
  };
  const std::vector<Layer> layers{
      {"Members", [&] { return ada.click("members"); }, "dialog", "", true},
      {"reaction picker", reaction, "dialog", "", true},
      {"composer's emoji picker", [&] { return ada.click("emoji"); }, "dialog", "", true},
      {"me menu", [&] { return ada.click("me"); }, "me-menu", "", true},
      {"Account settings", [&] { return me_menu_item("me-settings"); }, "settings", "", true},
      {"status dialog", [&] { return me_menu_item("me-status"); }, "dialog", "status-text", false},
      {"New channel", [&] { return ada.click("new-channel"); }, "dialog", "channel-name-input",
       false},
      {"app settings", [&] { return ada.click("app-settings"); }, "app-settings-box", "", true},
      {"Threads list", [&] { return ada.click("Threads"); }, "", "view-search", true},
  };
  for (const Layer &layer : layers) {
    SCOPED_TRACE(layer.name);
    ASSERT_TRUE(layer.open()) << ada.visible_ids();
    if (!layer.shown.isEmpty()) {
      ASSERT_NE(ada.wait_for(layer.shown), nullptr);
    }
    if (!layer.takes.isEmpty()) {
      ASSERT_TRUE(wait_focus(ada, layer.takes)) << "the layer's field has the keyboard";
    }
    const auto typed_into = inputs(ada.root());
    type(ada, "q");
    const QStringList expected = layer.takes.isEmpty() ? QStringList{} : QStringList{layer.takes};
    EXPECT_EQ(changed_inputs(typed_into, ada.root()), expected) << "where the letter went";
    EXPECT_EQ(text_of(ada, "composer-input"), layer.shown.isEmpty() ? "<gone>" : "")
        << "the composer behind stays empty";
    if (layer.press_return) {
      const auto returned = inputs(ada.root());
      ada.key(Qt::Key_Return);
      EXPECT_EQ(changed_inputs(returned, ada.root()), QStringList{});
    }
    EXPECT_EQ(sent(server, seed), before) << "nothing is sent";
    ada.key(Qt::Key_Escape);
    if (layer.shown.isEmpty()) {
      // A list view is no layer: the conversation comes back by its row.
      ASSERT_TRUE(ada.click(id_of("conv-", seed.general)));
      ASSERT_TRUE(ada.wait_text("pane-title", "general"));
    } else {
      EXPECT_TRUE(ada.wait_gone(layer.shown)) << "Escape closes the layer";
    }
    ASSERT_TRUE(composer_takes_keys(ada, layer.name));
  }
  expect_only_the_marker(ada, server, seed, before);
}

// A sign-out on the Servers page leaves the page open over the next server: its composer must
// not take the keys. Then the program starts again with the session kept: the first
// conversation's composer has the keyboard at once.
TEST_F(FocusLayers, TheServersPageKeepsTheKeysAfterASignOutAndTheComposerHasThemAtStart) {
  testing::DemoServer::Options first_options;
  first_options.info.name = "First";
  first_options.info.id = "srv-first";
  testing::DemoServer::Options second_options;
  second_options.info.name = "Second";
  second_options.info.id = "srv-second";
  testing::DemoServer first(first_options);
  testing::DemoServer second(second_options);
  const testing::DemoSeed seed_first = testing::seed_demo(first, run_);
  const testing::DemoSeed seed_second = testing::seed_demo(second, run_);
  Program ada;
  ASSERT_NE(ada.window(), nullptr);
  ASSERT_TRUE(sign_in(ada, QString::fromStdString(first.url()), "ada@example.com"));
  ASSERT_TRUE(ada.click("server-add"));
  ASSERT_TRUE(sign_in(ada, QString::fromStdString(second.url()), "ada@example.com"));
  ASSERT_NE(ada.wait_for("server-1"), nullptr);
  ASSERT_TRUE(composer_takes_keys(ada, "the second server"));
  const std::size_t before_first = sent(first, seed_first);
  const std::size_t before_second = sent(second, seed_second);

  ASSERT_TRUE(ada.click("app-settings"));
  ASSERT_TRUE(ada.click("Servers"));
  ASSERT_NE(ada.wait_for("sign-out-server-1"), nullptr);
  ASSERT_TRUE(ada.click("sign-out-server-1"));
  ASSERT_TRUE(ada.wait_gone("server-1")) << "the second server leaves the rail";
  ASSERT_TRUE(ada.wait_text("pane-title", "general")) << "the first server is shown";
  // The page's frame (the rail's button has its id too).
  QQuickItem *page = testing::find_shown_if(ada.root(), [](QQuickItem *item) {
    return item->objectName() == "app-settings" && item->property("modalLayer").toBool();
  });
  ASSERT_NE(page, nullptr) << "the page stays open";
  ASSERT_TRUE(wait_until(
      [&] {
        QQuickItem *holder = focused(ada);
        return holder != nullptr && (holder == page || page->isAncestorOf(holder));
      },
      Program::patience))
      << "the page holds the keyboard; it is at "
      << (focused(ada) ? focused(ada)->objectName().toStdString() : "nothing");
  const auto typed_into = inputs(ada.root());
  type(ada, "q");
  ada.key(Qt::Key_Return);
  EXPECT_EQ(changed_inputs(typed_into, ada.root()), QStringList{}) << "the letter went nowhere";
  EXPECT_EQ(text_of(ada, "composer-input"), "");
  ada.key(Qt::Key_Escape);
  EXPECT_TRUE(ada.wait_gone("app-settings-box")) << "Escape closes the page";
  ASSERT_TRUE(composer_takes_keys(ada, "after the page closed"));
  EXPECT_EQ(sent(first, seed_first), before_first);
  EXPECT_EQ(sent(second, seed_second), before_second);
  expect_only_the_marker(ada, first, seed_first, before_first);

  // The program again, on the session the first one kept.
  Program again;
  ASSERT_NE(again.window(), nullptr);
  ASSERT_TRUE(wait_until([&] { return again.window()->isExposed(); }, Program::patience));
  ASSERT_TRUE(again.activate());
  ASSERT_TRUE(again.wait_text("pane-title", "general"));
  EXPECT_TRUE(composer_takes_keys(again, "at start"));
}

// New channel and Edit message keep what was typed and where the caret is while live events
// change the workspace behind them.
TEST_F(FocusLayers, TypedTextAndCaretSurviveLiveEvents) {
  testing::DemoServer server({.info = {}, .port = 0});
  const testing::DemoSeed seed = testing::seed_demo(server, run_);
  testing::DemoPerson alan = testing::sign_in_demo(run_, server.url(), "alan@example.com");
  Program ada;
  ASSERT_NE(ada.window(), nullptr);
  ASSERT_TRUE(sign_in(ada, QString::fromStdString(server.url()), "ada@example.com"));
  int posts = 0;
  // Alan posts in #general, which Ada has open behind the dialog; the row shows once the live
  // event was applied.
  const auto live_event = [&] {
    const std::string text = "Alan, live, number " + std::to_string(++posts);
    auto posted = run_(core::conversation::send_message(alan.ctx, alan.keys, seed.general,
                                                        std::nullopt, false, text, {}, {}));
    ASSERT_TRUE(posted) << posted.error().message;
    ASSERT_TRUE(wait_until([&] { return ada.text_now(QString::fromStdString(text)) != nullptr; },
                           Program::patience));
  };

  ASSERT_TRUE(ada.click("new-channel"));
  ASSERT_TRUE(wait_focus(ada, "channel-name-input"));
  type(ada, "plans");
  ASSERT_TRUE(ada.click("channel-purpose-input"));
  type(ada, "for the launch");
  ada.key(Qt::Key_Left);
  ada.key(Qt::Key_Left);
  QQuickItem *purpose = ada.now("channel-purpose-input");
  ASSERT_NE(purpose, nullptr);
  const int caret = purpose->property("cursorPosition").toInt();
  ASSERT_EQ(caret, 12);
  for (int i = 0; i < 2; ++i) {
    live_event();
    EXPECT_EQ(text_of(ada, "channel-name-input"), "plans");
    EXPECT_EQ(text_of(ada, "channel-purpose-input"), "for the launch");
    QQuickItem *now = ada.now("channel-purpose-input");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->property("cursorPosition").toInt(), caret);
    EXPECT_TRUE(now->hasActiveFocus()) << "the caret stays in the purpose";
  }
  ada.key(Qt::Key_Escape);
  ASSERT_TRUE(ada.wait_gone("dialog"));

  const std::int64_t welcome = seed.general_messages.front();  // Ada's own
  ASSERT_TRUE(ada.hover(ada.wait_for(id_of("msg-", welcome))));
  ASSERT_TRUE(ada.click(id_of("Edit-", welcome)));
  ASSERT_TRUE(ada.wait_text("edit-text", "Welcome to the Dwen demo"));
  ASSERT_TRUE(wait_focus(ada, "edit-text"));
  QTest::keyClick(ada.window(), Qt::Key_End, Qt::ControlModifier);
  type(ada, " (edited)");
  ada.key(Qt::Key_Left);
  QQuickItem *editor = ada.now("edit-text");
  ASSERT_NE(editor, nullptr);
  const QString edited = editor->property("text").toString();
  const int edit_caret = editor->property("cursorPosition").toInt();
  ASSERT_TRUE(edited.contains(" (edited)"));
  live_event();
  EXPECT_EQ(text_of(ada, "edit-text"), edited);
  editor = ada.now("edit-text");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->property("cursorPosition").toInt(), edit_caret);
  EXPECT_TRUE(editor->hasActiveFocus());
}

// The first thread a window opens, from a row's hover bar after a click in the conversation's
// composer: the panel's content is made as it first shows, and its composer takes what is typed,
// beside the pane (wide) and in its place (narrow). Return posts the reply under its root and
// nothing to the channel.
TEST_F(FocusLayers, TheFirstThreadOfAWindowTakesTheReplyInTheWideAndTheNarrowLayout) {
  testing::DemoServer server({.info = {}, .port = 0});
  const testing::DemoSeed seed = testing::seed_demo(server, run_);
  const QString url = QString::fromStdString(server.url());
  struct Case {
    const char *name;
    int width;
    bool pane_beside;
  };
  for (const Case &layout : {Case{"wide", 1400, true}, Case{"narrow", 800, false}}) {
    SCOPED_TRACE(layout.name);
    testing::TempDir profile;  // a fresh workspace: no thread opened before in this program
    setenv("XDG_CONFIG_HOME", profile.path().c_str(), 1);
    Program ada;
    ASSERT_NE(ada.window(), nullptr);
    ada.window()->resize(layout.width, 760);
    ASSERT_TRUE(sign_in(ada, url, "ada@example.com"));
    ASSERT_TRUE(
        wait_until([&] { return ada.window()->width() == layout.width; }, Program::patience));
    const std::int64_t root = seed.general_messages.at(1);  // Alan's
    ASSERT_TRUE(ada.click("composer-input"));
    ASSERT_TRUE(wait_focus(ada, "composer-input"));
    ASSERT_TRUE(ada.hover(ada.wait_for(id_of("msg-", root))));
    ASSERT_TRUE(ada.click(id_of("Reply in thread-", root)));
    ASSERT_NE(ada.wait_for_drawn("thread-panel"), nullptr);
    EXPECT_EQ(ada.now("pane") != nullptr, layout.pane_beside) << ada.visible_ids();
    ASSERT_TRUE(wait_focus(ada, "thread-composer-input"))
        << "the keyboard is at "
        << (focused(ada) ? focused(ada)->objectName().toStdString() : "nothing");
    const std::size_t before = sent(server, seed);
    const std::string reply = std::string("first reply, ") + layout.name;
    type(ada, QString::fromStdString(reply));
    EXPECT_EQ(text_of(ada, "thread-composer-input"), QString::fromStdString(reply));
    ada.key(Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return sent(server, seed) >= before + 1; }, Program::patience));
    ASSERT_TRUE(ada.wait_shows("thread-messages", QString::fromStdString(reply)));
    EXPECT_EQ(sent(server, seed), before + 1);
    const auto messages = server.conversations().messages_of(seed.ada);
    const auto newest =
        std::ranges::max_element(messages, {}, [](const auto &m) { return m.at("id").as_int64(); });
    ASSERT_NE(newest, messages.end());
    EXPECT_EQ(newest->at("conversation_id").as_int64(), seed.general);
    EXPECT_EQ(newest->at("thread_id"), boost::json::value(root)) << "posted under its root";
    EXPECT_EQ(newest->at("broadcast"), boost::json::value(false)) << "not to the channel";
  }
}

}  // namespace
}  // namespace dwen
