// 1,000 live "message.new" events per second into an open conversation of 2,000 messages, drawn
// by the workspace's message list view in a window (offscreen unless QT_QPA_PLATFORM says
// otherwise; frames are only drawn on demand there, so run it under Xvfb with xcb for the frame
// times). The events come through the live channel from a thread of their own and are drained in
// slices, each going through the live dispatch and, opened at once, through the insert of
// arriving messages, as on the UI thread of the program. Counters: the longest UI-thread stall
// (the longest time the UI thread did not get back to its event loop, seen by a 1 ms timer there,
// from the first event to the last; a drain slice, the list's layout, its new rows and the
// hand-over to the render thread all count) and the frame times (drawing itself happens on the
// render thread: with Xvfb that is the software rasteriser, whose times depend on the machine).
// Goal: no stall above 16 ms.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QEventLoop>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <cstdio>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "dwen/core/live/socket.hpp"
#include "workspace/workspace_state.hpp"

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace {

using namespace dwen::workspace;
using Clock = std::chrono::steady_clock;
namespace conv = dwen::core::conversation;

constexpr int loaded = 2000;
constexpr int events_per_second = 1000;

// Opens every message at once (a rich body), as the open job would, and drops the rest.
class InlineEffects : public Effects {
 public:
  WorkspaceState *state = nullptr;
  void open_message(ChatMessage message, bool is_new, bool top_level) override {
    conv::MessageBody body{conv::MessageBody::Rich{.text = message.text, .files = {}, .me = false}};
    notify_incoming(*state, {std::move(message), std::move(body)}, is_new, top_level, *this, {});
  }
  void load_page(std::int64_t, std::uint64_t) override {}
  void mark_read(std::int64_t, std::int64_t) override {}
  void schedule_read_mark(std::int64_t) override {}
  void reopen_sealed(std::int64_t, std::vector<ChatMessage>) override {}
  void resync(std::uint64_t) override {}
  void key_answers() override {}
  void trust_lookup(std::int64_t, std::string, std::string) override {}
  void load_thread(std::int64_t, std::uint64_t) override {}
  void send(SendRequest) override {}
  void follow(std::int64_t, bool) override {}
  void fetch_icon(std::string) override {}
  void drop_icon() override {}
  void notify(dwen::workspace::Notification) override {}
  void set_placeholder(ComposerSlot, std::string) override {}
  void focus_composer(ComposerSlot) override {}
  bool composer_empty(ComposerSlot) const override { return true; }
  void restore_draft(ComposerSlot, Draft) override {}
  void drop_restored(ComposerSlot, const std::string &) override {}
};

std::string text_of(int i) {
  return "Message number " + std::to_string(i) +
         " with **some** markup, a `code span` and a few more words to wrap.";
}

void BM_LiveMessages(benchmark::State &state) {
  for (auto _ : state) {
    WorkspaceState ws;
    ws.me.id = 1;
    Conversation general;
    general.id = 10;
    general.kind = "channel";
    general.name = "general";
    general.membership = conv::Membership{};
    ws.conversations.emplace(10, general);
    ws.open_conversation = 10;
    ws.window_active = true;
    InlineEffects effects;
    effects.state = &ws;
    auto list = std::make_unique<MessageList>();
    std::vector<MessageListEntry> entries;
    for (int i = 1; i <= loaded; ++i) {
      ChatMessage m;
      m.id = i;
      m.conversation_id = 10;
      m.user_id = 2 + i % 5;
      entries.push_back(
          message_entry(m, conv::MessageBody{conv::MessageBody::Rich{text_of(i), {}, false}}));
    }
    list->reset(std::move(entries));
    MessageList *model = list.get();
    ws.message_lists.emplace(10, std::move(list));

    QQmlEngine engine;
    engine.addImportPath("qrc:/");
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Dwen\n"
                      "Window { id: window; width: 900; height: 700; visible: true\n"
                      "  property var list\n"
                      "  MessageListView { anchors.fill: parent; list: window.list;\n"
                      "    rowDelegate: StandInMessageRow {} } }\n",
                      QUrl());
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{"list", QVariant::fromValue(static_cast<QObject *>(model))}}));
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (window == nullptr) {
      state.SkipWithError(component.errorString().toStdString().c_str());
      return;
    }

    // The window's first frames (the scene graph, the glyph cache, the 2,000 rows laid out at the
    // bottom) are the cost of opening the conversation, not of the events: they are drawn before
    // the feed starts.
    int warm_frames = 0;
    auto warm = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++warm_frames; });
    const auto warm_until = Clock::now() + std::chrono::seconds(20);
    while (warm_frames < 3 && Clock::now() < warm_until) {
      window->update();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QObject::disconnect(warm);
    if (warm_frames < 3) {
      state.SkipWithError("the window drew no frames");
      return;
    }

    std::vector<double> frames;
    double longest_slice = 0;
    auto last_frame = Clock::now();
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
          const auto now = Clock::now();
          frames.push_back(std::chrono::duration<double, std::milli>(now - last_frame).count());
          last_frame = now;
        },
        Qt::DirectConnection);
    // The UI thread's own probe: the longest gap between two ticks of a 1 ms timer.
    double longest_stall = 0;
    auto last_tick = Clock::now();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      longest_stall = std::max(longest_stall,
                               std::chrono::duration<double, std::milli>(now - last_tick).count());
      last_tick = now;
    });

    // The socket's side: a thread that hands over one event per millisecond, as the live
    // stream would, into the live channel; the UI side drains it in slices as the workspace does.
    auto [sender, receiver] = dwen::core::socket::live_channel();
    std::atomic<bool> scheduled = false;
    std::function<void()> drain;
    drain = [&] {
      scheduled = false;
      const auto begun = Clock::now();
      const Drained drained = drain_live_items(ws, receiver, effects, live_slice);
      longest_slice = std::max(
          longest_slice, std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
      if (drained.more && !scheduled.exchange(true)) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), drain, Qt::QueuedConnection);
      }
      if (model->count() == loaded + events_per_second) {
        QCoreApplication::quit();
      }
    };
    receiver.set_notify([&] {
      if (!scheduled.exchange(true)) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), drain, Qt::QueuedConnection);
      }
    });
    last_frame = Clock::now();
    last_tick = last_frame;
    probe.start();
    std::thread feeder([&sender] {
      auto at = Clock::now();
      for (int i = 0; i < events_per_second; ++i) {
        const std::int64_t id = loaded + 1 + i;
        boost::json::object message{{"id", id},
                                    {"conversation_id", 10},
                                    {"user_id", 3},
                                    {"text", text_of(static_cast<int>(id))},
                                    {"created_at", "2026-12-16T01:00:00Z"}};
        sender.send({dwen::core::socket::LiveItem::Event{
            boost::json::object{{"type", "message.new"}, {"message", message}}}});
        at += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(at);
      }
    });
    QCoreApplication::exec();
    probe.stop();
    feeder.join();
    receiver.set_notify({});
    // The time from the last frame to the end of the feed is a frame time too.
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - last_frame).count());

    const double frame_max = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
    double mean = 0;
    for (double f : frames) {
      mean += f;
    }
    mean = frames.empty() ? 0 : mean / static_cast<double>(frames.size());
    state.counters["stall_max_ms"] = longest_stall;
    state.counters["slice_max_ms"] = longest_slice;
    state.counters["frame_max_ms"] = frame_max;
    state.counters["frame_mean_ms"] = mean;
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["rows"] = model->count();
  }
}
BENCHMARK(BM_LiveMessages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the counters of the run to print the goal line after the table.
class Figures : public benchmark::ConsoleReporter {
 public:
  double stall_max = 0, slice_max = 0, frame_max = 0, frame_mean = 0;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &run : runs) {
      auto get = [&](const char *name) {
        auto it = run.counters.find(name);
        return it == run.counters.end() ? 0.0 : double(it->second);
      };
      stall_max = get("stall_max_ms");
      slice_max = get("slice_max_ms");
      frame_max = get("frame_max_ms");
      frame_mean = get("frame_mean_ms");
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Figures figures;
  benchmark::RunSpecifiedBenchmarks(&figures);
  std::printf(
      "live: longest UI-thread stall %.1f ms (goal 16 ms, %s), longest drain slice %.1f ms; "
      "frames mean %.1f ms, longest %.1f ms\n",
      figures.stall_max, figures.stall_max <= 16 ? "met" : "missed", figures.slice_max,
      figures.frame_mean, figures.frame_max);
  benchmark::Shutdown();
  return 0;
}
