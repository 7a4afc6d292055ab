// The desktop program itself (its main's code, linked as it is and beside its views module),
// driven through one step of bench_scale: once its stored servers are open and the window is
// quiet, a click opens a list, and the program reports on standard output
//
//   result <ms to the drawn list> <longest stall ms> <kB added> <kB left after closing>
//
// or "error <what>" (and exits 1). The step comes in the environment:
//
//   DWEN_SCALE_SERVERS  how many servers of the rail must be open first (1 unless set)
//   DWEN_SCALE_READY    an element id that is drawn once the active workspace stands
//   DWEN_SCALE_OPEN     an element id clicked before the step (a conversation), then
//   DWEN_SCALE_WAIT_ID, DWEN_SCALE_WAIT_TEXT  waited for: that element showing that text
//   DWEN_SCALE_BUTTON   the element id clicked to open the list
//   DWEN_SCALE_ENTRY    an element id drawn once the list is: the list's first entry, or with a
//                       final '*' any element whose id starts with what comes before it
//   DWEN_SCALE_COUNT    with a number: once the list is drawn, the list "view-list" is waited
//                       for until it holds that many rows (the rest of a list that shows its
//                       first rows while the others open) before the window is let go quiet
//   DWEN_SCALE_CLOSE    the element id clicked to leave the list again
//   DWEN_SCALE_LIVE     with an element id (a sidebar row's title): after the list is drawn the
//                       program prints "ready" and waits for that row to turn bold (an unread
//                       message that bench_scale posts), then prints
//                       "live <CLOCK_MONOTONIC ns of that frame> <longest stall ms>" and ends
//
// Times run from the click to the swap of the first frame that holds the entry (and no loading
// text): the items' polish, then afterAnimating, then that frame's sync, as in bench/startup.
// The stall is the longest the UI thread did not get back to its event loop (the gaps between
// the ticks of a 1 ms timer there) from the click until the window is quiet again. Memory is the
// resident size after the QML engine's garbage collection, the deferred deletions and
// malloc_trim, so that what was given back to the allocator counts as given back.
#include "shell/program.hpp"

#include "dwen/testing/quick_items.hpp"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// A step that has not ended by then reports an error.
constexpr auto patience = std::chrono::seconds(280);
// The window is quiet once the UI thread came back to its loop within this for this long.
constexpr double quiet_gap_ms = 12;
constexpr auto quiet_for = std::chrono::milliseconds(600);
constexpr auto quiet_at_most = std::chrono::seconds(60);
// The number of the rail entries' `state` role for an open server (app::ServerState::Open).
constexpr int open_state = 1;

QString env(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? QString::fromUtf8(value) : QString();
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

// What the resident size is made of, on standard error (shown with DWEN_SCALE_TRACE): anonymous
// pages (the heaps), pages of mapped files (code and fonts, which the kernel can drop at any
// time) and shared ones, beside what the allocator holds for live allocations.
void describe_memory(const std::string &at) {
  struct Part {
    const char *field;
    const char *label;
  };
  constexpr std::array<Part, 3> wanted = {
      {{"RssAnon:", "anonymous"}, {"RssFile:", "files"}, {"RssShmem:", "shared"}}};
  std::string parts;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    for (const Part &part : wanted) {
      if (line.starts_with(part.field)) {
        parts += std::string(parts.empty() ? " " : ", ") + part.label + " " +
                 std::to_string(std::stol(line.substr(std::strlen(part.field)))) + " kB";
      }
    }
  }
  const struct mallinfo2 heap = mallinfo2();
  std::fprintf(stderr, "memory at %s:%s, allocated %zu kB\n", at.c_str(), parts.c_str(),
               heap.uordblks / 1024);
}

[[noreturn]] void fail(const std::string &what) {
  std::printf("error %s\n", what.c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

bool shown(QQuickItem *item) {
  for (QQuickItem *at = item; at != nullptr; at = at->parentItem()) {
    if (!at->isVisible() || at->opacity() == 0) {
      return false;
    }
  }
  return true;
}

// The first shown item with a size inside the window whose id is `id` (or starts with it when
// `prefix`), depth first.
QQuickItem *drawn(QQuickWindow *window, QQuickItem *root, const QString &id, bool prefix) {
  if (!root->isVisible() || root->opacity() == 0) {
    return nullptr;
  }
  const QString name = root->objectName();
  if ((prefix ? name.startsWith(id) : name == id) && root->width() > 0 && root->height() > 0) {
    const QRectF at = root->mapRectToScene(root->boundingRect());
    if (at.bottom() > 0 && at.top() < window->height() && shown(root)) {
      return root;
    }
  }
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = drawn(window, child, id, prefix)) {
      return found;
    }
  }
  return nullptr;
}

QQuickItem *drawn(QQuickWindow *window, const QString &pattern) {
  const bool prefix = pattern.endsWith(u'*');
  return drawn(window, window->contentItem(), prefix ? pattern.chopped(1) : pattern, prefix);
}

// A person's click in the middle of the item: the pointer moves there, presses and lets go.
void click(QQuickWindow *window, QQuickItem *item) {
  static ulong timestamp = 1000;
  const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  const QPointF global = window->mapToGlobal(at.toPoint());
  auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, at, global, button, buttons, Qt::NoModifier);
    // Far apart in time, so that no two clicks of a step make a double click.
    timestamp += 600;
    event.setTimestamp(timestamp);
    QGuiApplication::sendEvent(window, &event);
  };
  send(QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
  send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
}

class Step : public QObject {
 public:
  explicit Step(QQuickWindow *window) : window_(window) {
    probe_.setTimerType(Qt::PreciseTimer);
    probe_.setInterval(1);
    connect(&probe_, &QTimer::timeout, this, [this] { tick(); });
    poll_.setInterval(20);
    // Each waits on a copy: a step replaces the function it runs from.
    connect(&poll_, &QTimer::timeout, this, [this] {
      const auto current = waiting_;
      current();
    });
    connect(window_, &QQuickWindow::afterAnimating, this, [this] {
      if (in_frame_check_) {
        const auto check = in_frame_check_;
        check();
      }
    });
    connect(window_, &QQuickWindow::frameSwapped, this, [this] {
      if (frame_ready_) {
        auto done = std::move(frame_ready_);
        frame_ready_ = {};
        done();
      }
    });
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(patience), this,
                       [this] { fail("the step did not end in time, at: " + phase_); });
    last_tick_ = Clock::now();
    probe_.start();
  }

  void start() {
    phase_ = "opening the servers";
    const int servers = env("DWEN_SCALE_SERVERS").isEmpty() ? 1 : env("DWEN_SCALE_SERVERS").toInt();
    wait_for(
        [this, servers] {
          return open_servers() >= servers && drawn(window_, env("DWEN_SCALE_READY"));
        },
        [this] { opened(); });
  }

 private:
  // ---- waiting
  void wait_for(std::function<bool()> condition, std::function<void()> then) {
    waiting_ = [this, condition = std::move(condition), then = std::move(then)] {
      if (condition()) {
        poll_.stop();
        waiting_ = [] {};
        then();
      }
    };
    poll_.start();
  }
  // Waits until the UI thread has not stalled beyond quiet_gap_ms for quiet_for (at most
  // quiet_at_most), then goes on.
  void when_quiet(std::function<void()> then) {
    quiet_since_ = Clock::now();
    const auto until = Clock::now() + quiet_at_most;
    wait_for(
        [this, until] { return Clock::now() - quiet_since_ >= quiet_for || Clock::now() > until; },
        std::move(then));
  }
  void tick() {
    const auto now = Clock::now();
    const double gap = ms(now - last_tick_);
    last_tick_ = now;
    longest_ = std::max(longest_, gap);
    if (gap > quiet_gap_ms) {
      quiet_since_ = now;
    }
  }
  int open_servers() const {
    QObject *app = window_->property("app").value<QObject *>();
    auto *entries =
        app != nullptr
            ? qobject_cast<QAbstractItemModel *>(app->property("entries").value<QObject *>())
            : nullptr;
    if (entries == nullptr) {
      return 0;
    }
    const int role = entries->roleNames().key("state", -1);
    int open = 0;
    for (int row = 0; row < entries->rowCount(); ++row) {
      open += entries->data(entries->index(row, 0), role).toInt() == open_state ? 1 : 0;
    }
    return open;
  }
  QQuickItem *need(const QString &id) {
    QQuickItem *item = drawn(window_, id);
    if (item == nullptr) {
      fail("no element " + id.toStdString() + " is drawn at: " + phase_);
    }
    return item;
  }
  long measured_kb() {
    if (QQmlEngine *engine = qmlEngine(window_); engine != nullptr) {
      engine->collectGarbage();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    describe_memory(phase_);
    return resident_kb();
  }

  // ---- the step
  void opened() {
    const QString open = env("DWEN_SCALE_OPEN");
    if (open.isEmpty()) {
      when_quiet([this] { measure(); });
      return;
    }
    phase_ = "opening " + open.toStdString();
    when_quiet([this, open] {
      click(window_, need(open));
      const QString id = env("DWEN_SCALE_WAIT_ID");
      const QString text = env("DWEN_SCALE_WAIT_TEXT");
      wait_for(
          [this, id, text] {
            QQuickItem *item = id.isEmpty() ? nullptr : drawn(window_, id);
            return id.isEmpty() || (item != nullptr && item->property("text").toString() == text);
          },
          [this] { when_quiet([this] { measure(); }); });
    });
  }

  void measure() {
    phase_ = "opening the list";
    before_kb_ = measured_kb();
    const QString button = env("DWEN_SCALE_BUTTON");
    QQuickItem *target = need(button);
    const QString entry = env("DWEN_SCALE_ENTRY");
    longest_ = 0;
    last_tick_ = Clock::now();
    clicked_ = Clock::now();
    click(window_, target);
    in_frame_check_ = [this, entry] {
      if (drawn(window_, entry) != nullptr && drawn(window_, "view-status") == nullptr) {
        in_frame_check_ = {};
        frame_ready_ = [this] { list_drawn(Clock::now()); };
      }
    };
  }

  void list_drawn(Clock::time_point at) {
    drawn_ms_ = ms(at - clicked_);
    const QString count = env("DWEN_SCALE_COUNT");
    if (!count.isEmpty()) {
      phase_ = "waiting for the rest of the list";
      wait_for(
          [this, wanted = count.toInt()] {
            QQuickItem *list = drawn(window_, QStringLiteral("view-list"));
            return list != nullptr && list->property("count").toInt() >= wanted;
          },
          [this] { settle(); });
      return;
    }
    settle();
  }

  void settle() {
    phase_ = "waiting for the list to settle";
    when_quiet([this] {
      stall_ms_ = longest_;
      added_kb_ = measured_kb() - before_kb_;
      if (!env("DWEN_SCALE_LIVE").isEmpty()) {
        live();
        return;
      }
      phase_ = "closing the list";
      click(window_, need(env("DWEN_SCALE_CLOSE")));
      when_quiet([this] {
        const long closed_kb = measured_kb() - before_kb_;
        std::printf("result %.3f %.3f %ld %ld\n", drawn_ms_, stall_ms_, added_kb_, closed_kb);
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
    });
  }

  void live() {
    phase_ = "waiting for the live message";
    const QString title = env("DWEN_SCALE_LIVE");
    QQuickItem *row = need(title);
    if (row->property("font").value<QFont>().weight() >= QFont::Bold) {
      fail(title.toStdString() + " is bold before the live message");
    }
    longest_ = 0;
    last_tick_ = Clock::now();
    std::printf("ready\n");
    std::fflush(stdout);
    in_frame_check_ = [this, title] {
      QQuickItem *item = drawn(window_, title);
      if (item != nullptr && item->property("font").value<QFont>().weight() >= QFont::Bold) {
        in_frame_check_ = {};
        frame_ready_ = [this] {
          const auto swapped = Clock::now();
          when_quiet([this, swapped] {
            std::printf("live %lld %.3f\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   swapped.time_since_epoch())
                                                   .count()),
                        longest_);
            std::fflush(stdout);
            QCoreApplication::exit(0);
          });
        };
      }
    };
  }

  QQuickWindow *window_;
  QTimer probe_;
  QTimer poll_;
  std::function<void()> waiting_ = [] {};
  std::function<void()> in_frame_check_;
  std::function<void()> frame_ready_;
  std::string phase_;
  Clock::time_point last_tick_;
  Clock::time_point quiet_since_;
  Clock::time_point clicked_;
  double longest_ = 0;
  double drawn_ms_ = 0;
  double stall_ms_ = 0;
  long before_kb_ = 0;
  long added_kb_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
  return dwen::shell::program_main(argc, argv, [](QQuickWindow *window) {
    auto *step = new Step(window);
    step->setParent(window);
    step->start();
  });
}
