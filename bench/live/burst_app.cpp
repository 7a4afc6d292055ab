// The desktop program itself (its main's code, linked as it is and beside its views module),
// receiving one burst of live messages for bench_live. On standard output:
//
//   ready <messages held>   the first page of the open conversation is drawn, the composer has
//                           the keyboard and the window is quiet: bench_live starts posting
//   burst <thousandths of a per cent of one core> <seconds> <frames>
//                           once the open list holds DWEN_LIVE_MESSAGES more and the frame that
//                           draws the newest is out: the share of a core the whole process used
//                           from "ready" to that frame, that time, and the frames drawn meanwhile
//   memory <kB at ready> <kB after the first sixth> <kB after> <messages since that sixth>
//                           the resident memory at "ready", once the first sixth of the burst
//                           is held (by then the list's rows have all been made for new
//                           messages; the time and work of that measurement are left out of
//                           the share above) and once the window is quiet after the burst, each
//                           after the QML engine's garbage collection, the deferred deletions
//                           and malloc_trim (what went back to the allocator counts as given
//                           back)
//
// or "error <what>" (and exits 1).
#include "shell/program.hpp"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The window is quiet once the UI thread came back to its loop within this for this long.
constexpr double quiet_gap_ms = 12;
constexpr auto quiet_for = std::chrono::milliseconds(1000);
constexpr auto quiet_at_most = std::chrono::seconds(20);
// A burst that has not arrived by then is an error.
constexpr auto patience = std::chrono::seconds(240);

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

double cpu_seconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

[[noreturn]] void fail(const std::string &what) {
  std::printf("error %s\n", what.c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

QObject *open_list(QQuickWindow *window) {
  QObject *app = window->property("app").value<QObject *>();
  QObject *workspace =
      app != nullptr ? app->property("contentWorkspace").value<QObject *>() : nullptr;
  return workspace != nullptr ? workspace->property("openList").value<QObject *>() : nullptr;
}

class Burst : public QObject {
 public:
  Burst(QQuickWindow *window, int messages) : window_(window), messages_(messages) {
    probe_.setTimerType(Qt::PreciseTimer);
    probe_.setInterval(1);
    connect(&probe_, &QTimer::timeout, this, [this] {
      const auto now = Clock::now();
      if (ms(now - last_tick_) > quiet_gap_ms) {
        quiet_since_ = now;
      }
      last_tick_ = now;
    });
    poll_.setInterval(20);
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
      ++frames_;
      if (frame_ready_) {
        auto done = std::move(frame_ready_);
        frame_ready_ = {};
        done();
      }
    });
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(patience), this,
                       [this] { fail("the burst did not end in time, at: " + phase_); });
    last_tick_ = Clock::now();
    quiet_since_ = last_tick_;
    probe_.start();
  }

  void start() {
    phase_ = "waiting for the first page and the composer";
    in_frame_check_ = [this] {
      if (!dwen::shell::first_page_rows_made(window_)) {
        return;
      }
      QQuickItem *focused = window_->activeFocusItem();
      if (focused == nullptr || focused->objectName() != QStringLiteral("composer-input")) {
        return;
      }
      in_frame_check_ = {};
      when_quiet([this] { ready(); });
    };
  }

 private:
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
  void when_quiet(std::function<void()> then) {
    quiet_since_ = Clock::now();
    const auto until = Clock::now() + quiet_at_most;
    wait_for(
        [this, until] { return Clock::now() - quiet_since_ >= quiet_for || Clock::now() > until; },
        std::move(then));
  }
  long measured_kb() {
    if (QQmlEngine *engine = qmlEngine(window_); engine != nullptr) {
      engine->collectGarbage();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    return resident_kb();
  }
  int held() const {
    QObject *list = open_list(window_);
    return list != nullptr ? list->property("count").toInt() : -1;
  }

  void ready() {
    phase_ = "receiving the burst";
    before_kb_ = measured_kb();
    const int wanted = held() + messages_;
    std::printf("ready %d\n", held());
    std::fflush(stdout);
    // The 1 ms probe of quiet is not part of what is measured.
    probe_.stop();
    started_ = Clock::now();
    cpu_started_ = cpu_seconds();
    frames_ = 0;
    const int settled = held() + messages_ / 6;
    in_frame_check_ = [this, wanted, settled] {
      if (mid_kb_ < 0 && held() >= settled) {
        // The rows the list shows have all been made for new messages by now: what it holds
        // from here on grows with the messages alone. The time and work of this measurement
        // are not counted.
        const auto paused = Clock::now();
        const double cpu_paused = cpu_seconds();
        mid_kb_ = measured_kb();
        mid_held_ = held();
        cpu_started_ += cpu_seconds() - cpu_paused;
        started_ += Clock::now() - paused;
      }
      if (held() < wanted) {
        return;
      }
      in_frame_check_ = {};
      frame_ready_ = [this] { arrived(); };
    };
  }

  void arrived() {
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    const double share = (cpu_seconds() - cpu_started_) / seconds;
    std::printf("burst %ld %.3f %d\n", std::lround(share * 100 * 1000), seconds, frames_);
    std::fflush(stdout);
    phase_ = "waiting for the window to settle";
    last_tick_ = Clock::now();
    probe_.start();
    when_quiet([this] {
      const long after_kb = measured_kb();
      std::printf("memory %ld %ld %ld %d\n", before_kb_, mid_kb_, after_kb, held() - mid_held_);
      std::fflush(stdout);
      QCoreApplication::exit(0);
    });
  }

  QQuickWindow *window_;
  const int messages_;
  QTimer probe_;
  QTimer poll_;
  std::function<void()> waiting_ = [] {};
  std::function<void()> in_frame_check_;
  std::function<void()> frame_ready_;
  Clock::time_point last_tick_;
  Clock::time_point quiet_since_;
  Clock::time_point started_;
  double cpu_started_ = 0;
  int frames_ = 0;
  long before_kb_ = 0;
  long mid_kb_ = -1;
  int mid_held_ = 0;
  std::string phase_;
};

}  // namespace

int main(int argc, char **argv) {
  const char *wanted = std::getenv("DWEN_LIVE_MESSAGES");
  const int messages = wanted != nullptr ? std::max(1, std::atoi(wanted)) : 600;
  return dwen::shell::program_main(argc, argv, [messages](QQuickWindow *window) {
    auto *burst = new Burst(window, messages);
    burst->setParent(window);
    burst->start();
  });
}
