// Building message rows: one rich body against the markup parse of the same text, the rows of a
// 2,000-message conversation with mixed bodies (the row of each index, as a list asks for them
// while scrolling from the bottom to the top), a line of 200 links against ten lines of 20, and,
// on an X display (run under xvfb-run), the workspace's own list of that conversation: the frames
// while scrolling from the bottom to the top, and the rows built again for each new message.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "dwen/core/keys/keyring.hpp"
#include "app/dialog_builders.hpp"
#include "dwen/core/text/markup.hpp"
#include "dwen/proto/codec.hpp"
#include "messages/message_row.hpp"
#include "messages/rich.hpp"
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

// One line of `links` links, each after a little text of its own (some of it wider than ASCII).
dwen::core::markup::Line link_line(int links) {
  using dwen::core::markup::MarkupItem;
  const std::vector<std::string> between{" see ", " and é ", " 👍 then ", " 中文 "};
  dwen::core::markup::Line line;
  for (int i = 0; i < links; ++i) {
    line.push_back({{MarkupItem::Text{between[static_cast<std::size_t>(i) % between.size()]}}});
    line.push_back(
        {{MarkupItem::Link{"https://example.org/docs/page-" + std::to_string(i) + ".html"}}});
  }
  return line;
}

void build_lines(benchmark::State &state, int lines, int links) {
  const auto &f = fixture();
  const dwen::rich::MentionContext mentions{&f.users, &f.conversations, 1};
  const auto line = link_line(links);
  for (auto _ : state) {
    for (int i = 0; i < lines; ++i) {
      dwen::rich::RichLine built(dwen::rich::rich_text_runs(
          line, mentions, dwen::palette::light, {false, dwen::palette::light.text_primary}));
      benchmark::DoNotOptimize(built);
    }
  }
  state.counters["links"] = lines * links;
}

// A message of 200 links, and the same links as ten lines of 20: a line's cost grows with its
// links, not with their square.
void BM_LinkLine200(benchmark::State &state) {
  build_lines(state, 1, 200);
}
BENCHMARK(BM_LinkLine200);
void BM_LinkLines20(benchmark::State &state) {
  build_lines(state, 10, 20);
}
BENCHMARK(BM_LinkLines20);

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
    dwen::shell::init_ui_kit();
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

// A workspace over no server whose open conversation holds the whole fixture, and its message
// list as the pane draws it (MessageListView with the workspace's rows), in a 900 × 700 window.
struct LiveList {
  std::unique_ptr<dwen::workspace::Workspace> workspace;
  dwen::messages::WorkspaceMessages messages;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> view;
  QQuickItem *list = nullptr;  // the ListView inside
  std::string error;

  LiveList() {
    const auto &f = fixture();
    dwen::core::session::Bootstrap first;
    first.server.name = "Bench";
    first.me.id = 1;
    first.me.display_name = "Ada Lovelace";
    for (const auto &[id, user] : f.users) {
      auto record = user;
      record.id = id;
      first.users.push_back(record);
    }
    dwen::core::conversation::Conversation general;
    general.id = 9;
    general.kind = "channel";
    general.name = "general";
    general.is_default = true;
    general.membership = dwen::core::conversation::Membership{};
    first.conversations = {general};
    dwen::core::session::Session session;
    // Nothing listens there: the page the workspace asks for fails, and the fixture stands in.
    session.api = dwen::core::api::connect("http://127.0.0.1:9", std::string("token"));
    session.keyring = dwen::core::keyring::new_keyring_state(
        session.api, 1, 1, dwen::proto::codec::generate_key(), dwen::proto::codec::generate_key());
    session.user_id = 1;
    workspace.reset(dwen::workspace::Workspace::build(
        first, session, dwen::app::make_dialog_builders(nullptr), nullptr,
        dwen::workspace::Workspace::BuildOptions{.live = false}));
    auto *open = workspace->openList();
    if (open == nullptr) {
      error = "the workspace opens no conversation";
      return;
    }
    QElapsedTimer waited;
    waited.start();
    while (!open->failed() && waited.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::vector<dwen::workspace::MessageListEntry> entries;
    for (std::size_t i = 0; i < f.messages.size(); ++i) {
      entries.push_back(dwen::workspace::message_entry(f.messages[i], f.bodies[i]));
    }
    open->reset(std::move(entries));
    open->set_loaded(false);
    messages.setWorkspace(workspace.get());

    dwen::app::prepare_engine(engine);
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\n"
        "import Dwen\n"
        "MessageListView {\n"
        "    id: view\n"
        "    objectName: \"messages\"\n"
        "    property var messages\n"
        "    list: messages.workspace.openList\n"
        "    rowDelegate: Component { WorkspaceMessageRow { messages: view.messages } }\n"
        "}\n",
        QUrl(QStringLiteral("qrc:/bench/LiveList.qml")));
    view.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{"messages", QVariant::fromValue(static_cast<QObject *>(&messages))}})));
    if (view == nullptr) {
      error = "the message list does not load: " + component.errorString().toStdString();
      return;
    }
    window.resize(900, 700);
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(900, 700));
    list = view->findChild<QQuickItem *>(QStringLiteral("messages-list"));
    if (list == nullptr) {
      error = "the message list has no list";
      return;
    }
    window.show();
  }
};

// Made on first use, once the application is there.
LiveList *live_list(benchmark::State &state) {
  if (gui() == nullptr) {
    state.SkipWithError("needs an X display (run under xvfb-run)");
    return nullptr;
  }
  // Kept to the end of the process: nothing of it is taken apart after the application's loop.
  static LiveList *live = new LiveList;
  if (!live->error.empty()) {
    state.SkipWithError(live->error.c_str());
    return nullptr;
  }
  if (!next_frame(live->window)) {
    state.SkipWithError("the window draws no frame");
    return nullptr;
  }
  return live;
}

// The list of the whole conversation, scrolled from its last row to its first, 150 px a frame (a
// quick turn of the wheel). Each frame is timed from the scroll step to the end of its swap:
// building the rows that come into view, laying them out and drawing.
void BM_ScrollFrames(benchmark::State &state) {
  LiveList *live = live_list(state);
  if (live == nullptr) {
    return;
  }
  QQuickItem *list = live->list;
  std::vector<double> frames;
  // Far more steps than the conversation's height needs: a list that never gets to its top
  // ends the benchmark instead of keeping it running.
  const int most_steps = 20 * static_cast<int>(fixture().messages.size());
  for (auto _ : state) {
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    next_frame(live->window);
    // Scrolled away from the bottom, as a turn of the wheel leaves it: the list no longer keeps
    // to its end while the rows that come into view change its height.
    list->setProperty("following", false);
    int steps = 0;
    while (!list->property("atYBeginning").toBool()) {
      if (++steps > most_steps) {
        state.SkipWithError("the list did not get to its top");
        return;
      }
      const double y = list->property("contentY").toDouble();
      const double top = list->property("originY").toDouble();
      QElapsedTimer timer;
      timer.start();
      list->setProperty("contentY", std::max(top, y - 150.0));
      if (!next_frame(live->window)) {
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

// New messages arriving at the bottom of the list while the person reads there: the time of each
// from its insertion to the end of the frame that shows it, and how many rows were built for it
// (its own, the one before it that is no longer the last; every row in view, were they built
// again on each new message).
void BM_NewMessageRows(benchmark::State &state) {
  LiveList *live = live_list(state);
  if (live == nullptr) {
    return;
  }
  const auto &f = fixture();
  auto *open = live->workspace->openList();
  // At the bottom and following it (the scroll benchmark may have left the list at its top).
  live->list->setProperty("following", true);
  QMetaObject::invokeMethod(live->list, "positionViewAtEnd");
  next_frame(live->window);
  next_frame(live->window);
  std::int64_t next_id = open->entries().back().message.id + 1;
  const int built_before = live->messages.rowsBuilt();
  int messages = 0;
  for (auto _ : state) {
    const std::size_t i = static_cast<std::size_t>(next_id) % f.messages.size();
    auto message = f.messages[i];
    message.id = next_id++;
    message.created_at = f.messages.back().created_at;
    open->insert_sorted(dwen::workspace::message_entry(std::move(message), f.bodies[i]));
    if (!next_frame(live->window)) {
      state.SkipWithError("a new message drew no frame");
      return;
    }
    ++messages;
  }
  const int built = live->messages.rowsBuilt() - built_before;
  const double per_message = static_cast<double>(built) / messages;
  state.counters["rows_built_per_message"] = per_message;
  // Its own row and the one before it, which is no longer the last.
  dwen::bench::report_at_most("rows built per new message", per_message, 2.0);
  // The rows the window shows, for comparison.
  const double top = live->list->property("contentY").toDouble();
  const double bottom = top + live->list->height();
  int shown = 0;
  for (const QQuickItem *row :
       live->list->property("contentItem").value<QQuickItem *>()->childItems()) {
    shown += row->isVisible() && row->y() + row->height() > top && row->y() < bottom ? 1 : 0;
  }
  state.counters["rows_in_view"] = shown;
}
BENCHMARK(BM_NewMessageRows)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Building a body includes its parse; the goal is at most twice the parse alone (the parse's
// time over the build's at least 0.5).
DWEN_RATIO("rich body build vs its markup parse", "BM_BuildBody", "BM_ParseBody", 0.5);
// A line's links are placed in one pass: 200 links on one line cost what ten lines of 20 do.
DWEN_RATIO("a 200-link line vs ten 20-link lines", "BM_LinkLine200", "BM_LinkLines20", 0.8);
