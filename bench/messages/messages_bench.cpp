// Building message rows: one rich body against the markup parse of the same text, the rows of a
// 2,000-message conversation with mixed bodies (the row of each index, as a list asks for them
// while scrolling from the bottom to the top), and the frames of the real list scrolling through
// that conversation from the bottom to the top on an X display (run under xvfb-run).

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQmlComponent>
#include <QQuickView>
#include <QSurfaceFormat>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "dwen/core/text/markup.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/proto/codec.hpp"
#include "messages/message_row.hpp"
#include "messages/workspace_messages.hpp"
#include "ratio.hpp"
#include "shell/assets.hpp"
#include "shell/palette.hpp"
#include "shell/theme.hpp"
#include "shell/window.hpp"
#include "workspace/message_list.hpp"
#include "workspace/workspace.hpp"

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace {

using dwen::core::conversation::ChatMessage;
using dwen::core::conversation::MessageBody;

const std::vector<std::string> &texts() {
  static const std::vector<std::string> all = {
      "hey <@1> did you see the build? 👍",
      "the *new* release is out: https://downloads.example.org/release/v2.4.1/notes.html",
      "try `make clean && make -j8` first, _then_ ask <#9>",
      "> is the staging server down?\n> since this morning\nyes, restarting it <!here>",
      "```\nfn main() {\n    println!(\"hello\");\n}\n```",
      "~old plan~ new plan: ship on friday 🎉🎉 1️⃣ 👩‍💻",
      "ok",
  };
  return all;
}

struct Fixture {
  std::map<std::int64_t, dwen::core::records::User> users;
  std::map<std::int64_t, dwen::core::conversation::Conversation> conversations;
  std::vector<ChatMessage> messages;
  std::vector<MessageBody> bodies;
  Fixture() {
    users[1].display_name = "Ada Lovelace";
    users[2].display_name = "Alan Turing";
    conversations[9].name = "general";
    for (int i = 0; i < 2000; ++i) {
      ChatMessage m;
      m.id = 100 + i;
      m.conversation_id = 9;
      m.user_id = 1 + (i / 3) % 2;
      m.kind = "text";
      m.created_at = "2026-01-05T10:" + std::to_string(10 + (i / 60) % 50) + ":" +
                     std::to_string(10 + i % 50) + "Z";
      if (i % 5 == 0) {
        m.reactions.push_back({"👍", 2, {1, 2}});
      }
      messages.push_back(m);
      bodies.push_back(MessageBody{MessageBody::Rich{texts()[i % texts().size()], {}, false}});
    }
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// A workspace with no server behind it whose open conversation holds the whole fixture.
std::unique_ptr<dwen::workspace::Workspace> fixture_workspace() {
  const auto &f = fixture();
  dwen::core::session::Session session;
  session.api = dwen::core::api::connect("http://127.0.0.1:9", std::string("token"));
  session.keyring = std::make_shared<dwen::core::keyring::KeyringState>(
      dwen::core::api::ApiCtx{}, 1, 1, dwen::proto::codec::generate_key(),
      dwen::proto::codec::generate_key(), dwen::core::trust::TrustState{});
  session.user_id = 1;
  dwen::core::records::Bootstrap first;
  for (const auto &[id, user] : f.users) {
    dwen::core::records::User known = user;
    known.id = id;
    if (id == 1) {
      first.me = known;
    } else {
      first.users.push_back(known);
    }
  }
  for (const auto &[id, conversation] : f.conversations) {
    dwen::core::conversation::Conversation known = conversation;
    known.id = id;
    known.kind = "channel";
    known.is_default = true;
    first.conversations.push_back(known);
  }
  std::unique_ptr<dwen::workspace::Workspace> workspace{dwen::workspace::Workspace::build(
      first, session, nullptr, dwen::workspace::Workspace::BuildOptions{.live = false})};
  std::vector<dwen::workspace::MessageListEntry> entries;
  for (std::size_t i = 0; i < f.messages.size(); ++i) {
    entries.push_back(dwen::workspace::message_entry(f.messages[i], f.bodies[i]));
  }
  dwen::workspace::MessageList *list = workspace->openList();
  list->reset(std::move(entries));
  list->set_loaded(false);
  return workspace;
}

void BM_ParseBody(benchmark::State &state) {
  for (auto _ : state) {
    for (const auto &text : texts()) {
      benchmark::DoNotOptimize(dwen::core::markup::parse(text));
    }
  }
}
BENCHMARK(BM_ParseBody);

void BM_BuildBody(benchmark::State &state) {
  const auto &f = fixture();
  const dwen::rich::MentionContext mentions{&f.users, &f.conversations, 1};
  for (auto _ : state) {
    for (const auto &text : texts()) {
      benchmark::DoNotOptimize(
          dwen::messages::body_blocks(1, text, false, mentions, dwen::palette::light));
    }
  }
}
BENCHMARK(BM_BuildBody);

// Every row of the conversation, from the last to the first.
void BM_ScrollRows(benchmark::State &state) {
  const auto &f = fixture();
  const dwen::messages::RowContext context{f.users, f.conversations, {1, false}};
  const std::map<std::int64_t, QImage> none;
  for (auto _ : state) {
    for (std::size_t i = f.messages.size(); i-- > 0;) {
      benchmark::DoNotOptimize(dwen::messages::build_row(i > 0 ? &f.messages[i - 1] : nullptr,
                                                         f.messages[i], f.bodies[i], none, i,
                                                         f.messages.size(), false, context));
    }
  }
  state.counters["rows"] = static_cast<double>(f.messages.size());
}
BENCHMARK(BM_ScrollRows)->Unit(benchmark::kMillisecond);

// The application for the list's window, made on first use; null without an X display.
QGuiApplication *gui() {
  static QGuiApplication *app = []() -> QGuiApplication * {
    if (std::getenv("DISPLAY") == nullptr) {
      return nullptr;
    }
    // Frames are timed as they are made, not as a display's refresh paces them.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QSG_RENDER_LOOP", "basic");
    static int argc = 1;
    static char name[] = "bench_messages";
    static char *argv[] = {name, nullptr};
    auto *made = new QGuiApplication(argc, argv);
    dwen::app::init_ui_kit();
    dwen::assets::register_fonts();
    dwen::theme::apply_theme(dwen::theme::Appearance::Light);
    return made;
  }();
  return app;
}

// Waits for the window's next frame; false when none comes within a second.
bool next_frame(QQuickWindow &window) {
  QEventLoop loop;
  bool swapped = false;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
    swapped = true;
    loop.quit();
  });
  QTimer::singleShot(1000, &loop, &QEventLoop::quit);
  window.update();
  loop.exec();
  return swapped;
}

// The list of the whole conversation in a 900 × 700 window, scrolled from its last row to its
// first, 150 px a frame (a quick turn of the wheel). Each frame is timed from the scroll step to
// the end of its swap: building the rows that come into view, laying them out and drawing.
void BM_ScrollFrames(benchmark::State &state) {
  if (gui() == nullptr) {
    state.SkipWithError("needs an X display (run under xvfb-run)");
    return;
  }
  // The conversation's list as the pane draws it: the workspace's open list, its rows built by
  // the workspace's WorkspaceMessages.
  std::unique_ptr<dwen::workspace::Workspace> workspace = fixture_workspace();
  dwen::messages::WorkspaceMessages messages;
  messages.setWorkspace(workspace.get());

  QQuickView view;
  dwen::app::prepare_engine(*view.engine());
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(900, 700);
  QQmlComponent component(view.engine());
  component.setData(R"(
import QtQuick
import Dwen
MessageListView {
    id: root
    objectName: "bench"
    property var workspace
    property var messages
    list: workspace.openList
    rowDelegate: Component { WorkspaceMessageRow { messages: root.messages } }
}
)",
                    QUrl(QStringLiteral("qrc:/bench/ScrollList.qml")));
  std::unique_ptr<QObject> root(component.createWithInitialProperties(
      {{"workspace", QVariant::fromValue<QObject *>(workspace.get())},
       {"messages", QVariant::fromValue<QObject *>(&messages)}}));
  auto *root_item = qobject_cast<QQuickItem *>(root.get());
  if (root_item == nullptr) {
    state.SkipWithError("the message list does not load");
    return;
  }
  root_item->setParentItem(view.contentItem());
  root_item->setSize(QSizeF(900, 700));
  auto *list = root_item->findChild<QQuickItem *>(QStringLiteral("bench-list"));
  if (list == nullptr) {
    state.SkipWithError("the message list has no list view");
    return;
  }
  view.show();
  if (!next_frame(view)) {
    state.SkipWithError("the window draws no frame");
    return;
  }

  std::vector<double> frames;
  for (auto _ : state) {
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    next_frame(view);
    while (!list->property("atYBeginning").toBool()) {
      const double y = list->property("contentY").toDouble();
      const double top = list->property("originY").toDouble();
      QElapsedTimer timer;
      timer.start();
      list->setProperty("contentY", std::max(top, y - 150.0));
      if (!next_frame(view)) {
        state.SkipWithError("a scroll step drew no frame");
        return;
      }
      frames.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
  }
  if (frames.empty()) {
    state.SkipWithError("the list did not scroll");
    return;
  }
  std::vector<double> sorted = frames;
  std::sort(sorted.begin(), sorted.end());
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["mean_ms"] =
      std::accumulate(frames.begin(), frames.end(), 0.0) / static_cast<double>(frames.size());
  state.counters["p99_ms"] = sorted[sorted.size() * 99 / 100];
  state.counters["max_ms"] = sorted.back();
  state.counters["over_16ms"] = static_cast<double>(
      std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16.0; }));
}
BENCHMARK(BM_ScrollFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Building a body includes its parse; the goal is at most twice the parse alone (the parse's
// time over the build's at least 0.5).
DWEN_RATIO("rich body build vs its markup parse", "BM_BuildBody", "BM_ParseBody", 0.5);
