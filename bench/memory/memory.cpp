// Resident memory of three open servers with 2,000 loaded messages each (their message lists,
// entries with parsed markup, one of them drawn by the workspace's message list view) against the
// bare Qt Quick window of the same program, measured in the same process.
// Goal: at most 120 MB in total.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "workspace/workspace_state.hpp"

// A statically linked QML plugin has to be imported by name, or the "import Dwen" in the window's
// source may not find its types.
Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace {

using namespace dwen::workspace;
namespace conv = dwen::core::conversation;

// The kernel gives the figure in kB: "VmRSS:   122880 kB" loses its six-character label, stod
// skips the blanks and stops before the unit, and the division yields 120. Without such a line the
// result is -1.
double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      return std::stod(line.substr(6)) / 1024.0;
    }
  }
  return -1;
}

// Spins the event loop until the window has drawn a few frames.
void draw(QQuickWindow *window) {
  int frames = 0;
  auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++frames; });
  while (frames < 3) {
    // Asked for on every pass, because a window with nothing changed draws no further frame and
    // the count would stand still.
    window->update();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // The handler refers to a local counter, so it must be gone before this function returns; the
  // same window is drawn again later.
  QObject::disconnect(connection);
}

// Builds one server's state with 20 conversations, of which only the first, id 1, gets a message
// list, holding n entries. The returned state owns that list.
std::unique_ptr<WorkspaceState> server(int n) {
  auto ws = std::make_unique<WorkspaceState>();
  for (int c = 0; c < 20; ++c) {
    Conversation conversation;
    conversation.id = c + 1;
    conversation.kind = "channel";
    conversation.name = "channel-" + std::to_string(c);
    ws->conversations.emplace(conversation.id, conversation);
  }
  auto list = std::make_unique<MessageList>();
  std::vector<MessageListEntry> entries;
  for (int i = 1; i <= n; ++i) {
    ChatMessage m;
    m.id = i;
    m.conversation_id = 1;
    m.user_id = 2 + i % 7;
    m.created_at = "2026-12-16T01:00:00Z";
    m.reactions = {{.emoji = "👍", .count = 2, .user_ids = {2, 3}}};
    std::string text = "Message " + std::to_string(i) +
                       " about the **release**, see `build.log` and the notes in the channel.";
    // The message itself keeps no text here; the text goes into the entry through the rich body.
    entries.push_back(
        message_entry(m, conv::MessageBody{conv::MessageBody::Rich{text, {}, false}}));
  }
  list->reset(std::move(entries));
  ws->message_lists.emplace(1, std::move(list));
  ws->open_conversation = 1;
  return ws;
}

const char *window_qml =
    "import QtQuick\nimport Dwen\n"
    "Window { width: 1280; height: 800; visible: true; color: \"#f6f6f6\"\n"
    "  property var list\n"
    "  MessageListView { anchors.fill: parent; list: parent.list;\n"
    "    rowDelegate: Item {\n"
    "      required property var model\n"
    "      width: ListView.view ? ListView.view.width : 0\n"
    "      implicitHeight: body.implicitHeight + 12; height: implicitHeight\n"
    "      Text { id: body; x: 20; width: parent.width - 40\n"
    "        anchors.verticalCenter: parent.verticalCenter\n"
    "        text: model.text; textFormat: Text.PlainText; wrapMode: Text.Wrap\n"
    "        font.pixelSize: 15 } } } }\n";

// Kept outside the benchmark so that main can print them once the run is over.
double bare_mb = 0;
double loaded_mb = 0;

void BM_ThreeServers(benchmark::State &state) {
  for (auto _ : state) {
    QQmlEngine engine;
    engine.addImportPath("qrc:/");
    QQmlComponent component(&engine);
    component.setData(window_qml, QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (window == nullptr) {
      state.SkipWithError(component.errorString().toStdString().c_str());
      return;
    }
    draw(window);
    // Read after the first frames, so that the engine, the window and its drawing set-up count as
    // the baseline and not as the servers' share.
    bare_mb = resident_mb();
    // Holds all three states until the second reading; a state released earlier would drop out of
    // the total.
    std::vector<std::unique_ptr<WorkspaceState>> servers;
    for (int s = 0; s < 3; ++s) {
      servers.push_back(server(2000));
    }
    // Only the first server's list goes to the window; the other two are just held in memory. The
    // cast makes the variant carry a plain QObject pointer, which QML can use.
    root->setProperty("list", QVariant::fromValue(static_cast<QObject *>(servers[0]->list_of(1))));
    draw(window);
    loaded_mb = resident_mb();
    state.counters["bare_mb"] = bare_mb;
    state.counters["loaded_mb"] = loaded_mb;
    state.counters["added_mb"] = loaded_mb - bare_mb;
  }
}
// One iteration only: memory the allocator keeps from an earlier round would raise the next
// baseline and shrink the difference.
BENCHMARK(BM_ThreeServers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  // Must come before the application is constructed, since that is when Qt chooses its platform; a
  // value already set is respected.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Qt takes its own options out of argv first, leaving the rest for the benchmark library.
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // A missed goal changes only the printed word; the exit status stays 0.
  std::printf("memory: %.1f MB in total, %.1f MB over the bare window of %.1f MB (goal 120 MB in "
              "total, %s)\n",
              loaded_mb, loaded_mb - bare_mb, bare_mb, loaded_mb <= 120 ? "met" : "missed");
  benchmark::Shutdown();
  return 0;
}
