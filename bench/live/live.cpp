// Live messages into the open conversation, two ways.
//
// The program receiving a burst (BM_LiveBurst): the desktop program itself (bench_live_burst, on
// the xcb platform on an X display, which scripts/bench gives with xvfb-run, else offscreen; on
// the scene graph it picks there) signed in as Ada at the seeded demo server with #general open
// (Alan posted 60 messages there before it started: its first page fills the window) and its
// composer focused, while Alan posts 20 messages a second into #general for 30 s, each
// sealed and posted as a client posts it. It reports the share of a core the whole program used
// from the first post to the frame that draws the last message (goal at most half a core), and
// the resident memory each held message adds beyond its text (after the QML engine's garbage
// collection and malloc_trim, the growth over the last five sixths of the burst divided by the
// messages that came meanwhile, less the bytes of a message's text; goal at most 4 kB: by the
// first sixth the list's rows are all made for new messages, which they are once only;
// kB_per_message_whole counts them in, over the whole burst). DWEN_LIVE_TRACE=1 passes the program's standard error
// through.
//
// The list alone under a flood (BM_LiveMessages): 1,000 live "message.new" events per second into
// an open conversation of 2,000 messages, drawn by the workspace's message list view in a window
// (offscreen unless QT_QPA_PLATFORM says otherwise; frames are only drawn on demand there, so run
// it with xcb for the frame times). The events come through the live channel from a thread of
// their own and are drained in slices, each going through the live dispatch and, opened at once, through the insert of
// arriving messages, as on the UI thread of the program. Counters: the longest UI-thread stall
// (the longest time the UI thread did not get back to its event loop, seen by a 1 ms timer there,
// from the first event to the last; a drain slice, the list's layout, its new rows and the
// hand-over to the render thread all count) and the frame times (drawing itself happens on the
// render thread: with Xvfb that is the software rasteriser, whose times depend on the machine).
// Goal: no stall above 16 ms.
#include "ratio.hpp"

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

extern char **environ;

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/core/live/socket.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/run.hpp"
#include "dwen/testing/test_ca.hpp"
#include "workspace/workspace_state.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <sstream>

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
  void notify(dwen::notifications::Notification) override {}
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

// The application of this process, on the offscreen platform unless QT_QPA_PLATFORM names another.
void need_application() {
  static QGuiApplication *application = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "bench_live";
    static char *argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  (void)application;
}

void BM_LiveMessages(benchmark::State &state) {
  need_application();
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
                      "    rowDelegate: Item {\n"
                      "      required property var model\n"
                      "      width: ListView.view ? ListView.view.width : 0\n"
                      "      implicitHeight: body.implicitHeight + 12; height: implicitHeight\n"
                      "      Text { id: body; x: 20; width: parent.width - 40\n"
                      "        anchors.verticalCenter: parent.verticalCenter\n"
                      "        text: model.text; textFormat: Text.PlainText; wrapMode: Text.Wrap\n"
                      "        font.pixelSize: 15 } } } }\n",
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
    dwen::bench::report_at_most("live flood into the list: longest UI-thread stall, ms",
                                longest_stall, 16);
  }
}
BENCHMARK(BM_LiveMessages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The program receiving a burst ------------------------------------------------------------

constexpr int burst_rate = 20;  // messages a second
constexpr int burst_seconds = 30;
constexpr int burst_messages = burst_rate * burst_seconds;
// Posted before the program starts: more than its first page shows.
constexpr int prefilled = 60;
// A program that says nothing for this long is ended: it froze or waits for ever.
constexpr auto silence_limit = std::chrono::seconds(240);

std::string burst_text(int i) {
  return "Burst message " + std::to_string(i) +
         ": a few words with **some** markup, a `code span` and a link https://example.org/x";
}

// The seeded demo server, Ada's profile on it (her one stored session) and Alan, who posts.
struct BurstWorld {
  dwen::testing::Runner run;
  dwen::testing::DemoServer demo{{.info = {}, .port = 0}};
  dwen::testing::DemoSeed seed;
  dwen::testing::TempDir profile;
  std::optional<dwen::testing::DemoPerson> alan;
  std::string error;
  int posted = 0;

  BurstWorld() {
    try {
      seed = dwen::testing::seed_demo(demo, run);
      namespace vault = dwen::core::vault;
      auto ada = run(dwen::core::session::sign_in(demo.url(), "ada@example.com",
                                                  dwen::testing::demo_password, "bench"));
      if (!ada) {
        throw std::runtime_error("signing in as Ada: " + ada.error().message);
      }
      const char *home = std::getenv("XDG_CONFIG_HOME");
      const std::string before = home != nullptr ? home : "";
      setenv("XDG_CONFIG_HOME", profile.path().c_str(), 1);
      vault::set_config_dir_for_tests(std::nullopt);
      vault::Accounts accounts;
      accounts.sessions = {ada->saved};
      accounts.active = ada->saved.server;
      const bool saved = vault::save_accounts(accounts).has_value();
      setenv("XDG_CONFIG_HOME", before.c_str(), 1);
      vault::set_config_dir_for_tests(std::nullopt);
      if (!saved) {
        throw std::runtime_error("the profile could not be written");
      }
      alan = dwen::testing::sign_in_demo(run, demo.url(), "alan@example.com");
      // The conversation already fills the window when the program opens it: what the burst
      // adds is then held messages, not the rows that fill an empty view.
      for (int i = 0; i < prefilled; ++i) {
        const auto sent = run(dwen::core::conversation::send_message(
            alan->ctx, alan->keys, seed.general, std::nullopt, false, burst_text(++posted), {},
            {}));
        if (!sent) {
          throw std::runtime_error("posting the messages before the burst: " +
                                   sent.error().message);
        }
      }
    } catch (const std::exception &e) {
      error = e.what();
    }
  }
};

BurstWorld &burst_world() {
  static BurstWorld world;
  return world;
}

// The program started on Ada's profile, its standard output read line by line; ended when gone.
class Program {
 public:
  explicit Program(const BurstWorld &world) {
    std::vector<std::string> variables;
    for (char **at = environ; *at != nullptr; ++at) {
      const std::string_view v(*at);
      if (!v.starts_with("XDG_CONFIG_HOME=") && !v.starts_with("QT_QPA_PLATFORM=")) {
        variables.emplace_back(v);
      }
    }
    variables.push_back("XDG_CONFIG_HOME=" + world.profile.path().string());
    // The platform this run was started with (taken before this process made its own
    // application), else xcb on an X display, else offscreen.
    variables.push_back("QT_QPA_PLATFORM=" + platform());
    variables.push_back("DWEN_LIVE_MESSAGES=" + std::to_string(burst_messages));
    std::vector<char *> envp;
    for (auto &v : variables) {
      envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (std::getenv("DWEN_LIVE_TRACE") == nullptr) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    char *argv[] = {const_cast<char *>(DWEN_LIVE_BURST_APP), nullptr};
    const int spawned =
        posix_spawn(&pid_, DWEN_LIVE_BURST_APP, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    fd_ = out[0];
  }
  ~Program() {
    if (fd_ >= 0) {
      close(fd_);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  static const std::string &platform() {
    static const std::string chosen = [] {
      if (const char *named = std::getenv("QT_QPA_PLATFORM"); named != nullptr && *named) {
        return std::string(named);
      }
      const char *display = std::getenv("DISPLAY");
      return std::string(display != nullptr && *display ? "xcb" : "offscreen");
    }();
    return chosen;
  }

  // The next line that begins with `word`; none after an "error" line (kept in `error`), the
  // program's end, or a silence too long.
  std::optional<std::string> until(const std::string &word, std::string &error) {
    while (auto line = next()) {
      if (line->starts_with(word + " ")) {
        return line;
      }
      if (line->starts_with("error ")) {
        error = line->substr(6);
        return std::nullopt;
      }
    }
    error = "the program ended, or said nothing for too long, before \"" + word + "\"";
    return std::nullopt;
  }

 private:
  std::optional<std::string> next() {
    while (fd_ >= 0) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return out;
      }
      pollfd wanted{fd_, POLLIN, 0};
      const int ready =
          poll(&wanted, 1, static_cast<int>(silence_limit / std::chrono::milliseconds(1)));
      char chunk[512];
      const ssize_t got = ready > 0 ? read(fd_, chunk, sizeof chunk) : -1;
      if (got <= 0) {
        close(fd_);
        fd_ = -1;
        break;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    return std::nullopt;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

// Taken before this process makes its application, which may set QT_QPA_PLATFORM.
[[maybe_unused]] const std::string &burst_platform = Program::platform();

void BM_LiveBurst(benchmark::State &state) {
  BurstWorld &world = burst_world();
  if (!world.error.empty()) {
    state.SkipWithError(world.error.c_str());
    return;
  }
  double share = 0, per_message_kb = 0, whole_burst_kb = 0, text_bytes = 0, fps = 0;
  for (auto _ : state) {
    Program program(world);
    std::string error;
    if (!program.until("ready", error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    // Alan posts at the rate, each message sealed and posted as a client does.
    std::size_t texts = 0;
    auto at = Clock::now();
    const auto step = std::chrono::microseconds(1'000'000 / burst_rate);
    for (int i = 0; i < burst_messages; ++i) {
      std::this_thread::sleep_until(at);
      at += step;
      const std::string text = burst_text(++world.posted);
      texts += text.size();
      const auto sent = world.run(dwen::core::conversation::send_message(
          world.alan->ctx, world.alan->keys, world.seed.general, std::nullopt, false, text, {},
          {}));
      if (!sent) {
        state.SkipWithError(("posting: " + sent.error().message).c_str());
        return;
      }
    }
    const auto burst = program.until("burst", error);
    const auto memory = burst ? program.until("memory", error) : std::nullopt;
    if (!burst || !memory) {
      state.SkipWithError(error.c_str());
      return;
    }
    long thousandths = 0;
    double seconds = 0;
    int frames = 0;
    std::istringstream(burst->substr(6)) >> thousandths >> seconds >> frames;
    long before_kb = 0, mid_kb = 0, after_kb = 0;
    int since_mid = 0;
    std::istringstream(memory->substr(7)) >> before_kb >> mid_kb >> after_kb >> since_mid;
    share = double(thousandths) / 1000.0 / 100.0;
    fps = seconds > 0 ? frames / seconds : 0;
    text_bytes = double(texts) / burst_messages;
    per_message_kb = double(after_kb - mid_kb) / std::max(since_mid, 1) - text_bytes / 1024;
    whole_burst_kb = double(after_kb - before_kb) / burst_messages - text_bytes / 1024;
    state.SetIterationTime(seconds);
    dwen::bench::report_at_most("live burst, 20 messages a second for 30 s: cores the program used",
                                share, 0.5);
    dwen::bench::report_at_most("live burst: memory per held message beyond its text, kB",
                                per_message_kb, 4);
  }
  state.counters["cores"] = share;
  state.counters["frames_per_s"] = fps;
  state.counters["kB_per_message"] = per_message_kb;
  state.counters["kB_per_message_whole"] = whole_burst_kb;
  state.counters["text_bytes"] = text_bytes;
}
BENCHMARK(BM_LiveBurst)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace
