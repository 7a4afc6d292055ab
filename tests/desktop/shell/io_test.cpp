#include "shell/io.hpp"

#include "dwen/testing/qt_wait.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dwen::io {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string current_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

int threads_named(const std::string &wanted) {
  int count = 0;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name == wanted ? 1 : 0;
  }
  return count;
}

// Runs the body in a fresh process, so that the runtime is not built yet when it starts.
class FreshProcess : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

using IoRuntimeFresh = FreshProcess;

TEST_F(IoRuntimeFresh, ConcurrentFirstCallsBuildOneRuntime) {
  EXPECT_EXIT(
      {
        constexpr int callers = 16;
        std::latch start(callers);
        std::vector<IoRuntime *> seen(callers, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < callers; ++i) {
          threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = &io_runtime();
          });
        }
        for (auto &thread : threads) {
          thread.join();
        }
        bool same = true;
        for (IoRuntime *runtime : seen) {
          same = same && runtime == seen.front() && runtime != nullptr;
        }
        // Exactly the runtime's threads carry its name: one build, not one per caller.
        const bool one_build =
            threads_named("dwen-io") == IoRuntime::worker_count + IoRuntime::blocking_count;
        std::exit(same && one_build ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(IoRuntime, EveryThreadIsNamedDwenIo) {
  std::promise<std::string> worker;
  std::promise<std::string> blocking;
  asio::co_spawn(
      io_runtime().context(),
      [&]() -> asio::awaitable<void> {
        worker.set_value(current_thread_name());
        blocking.set_value(co_await run_blocking([] { return current_thread_name(); }));
      },
      asio::detached);
  EXPECT_EQ(worker.get_future().get(), "dwen-io");
  EXPECT_EQ(blocking.get_future().get(), "dwen-io");
  EXPECT_EQ(threads_named("dwen-io"), IoRuntime::worker_count + IoRuntime::blocking_count);
}

// Jobs are coroutine functions whose parameters are copied into the coroutine, as view code
// writes them; a capturing lambda called as a temporary would leave the coroutine reading the
// captures of a lambda that is already gone.
asio::awaitable<std::expected<int, std::string>> failing_job(std::string *job_thread) {
  *job_thread = current_thread_name();
  co_return std::unexpected(std::string("Could not reach the server."));
}

asio::awaitable<int> gated_job(std::shared_future<void> released, std::atomic<bool> *job_finished) {
  // The step refers to the frame's future rather than copying it: GCC 12 may destroy a
  // temporary inside a co_await expression twice, which would release a copied future's share
  // of the state once too often.
  co_await run_blocking([&released] { released.wait(); });
  *job_finished = true;
  co_return 1;
}

TEST(RunIo, AnErrorValueReachesTheViewOnTheUiThread) {
  QObject view;
  std::optional<std::expected<int, std::string>> applied;
  QThread *applied_on = nullptr;
  std::string job_thread;
  run_io(&view, failing_job(&job_thread), [&](std::expected<int, std::string> result) {
    applied = std::move(result);
    applied_on = QThread::currentThread();
  });
  ASSERT_TRUE(dwen::testing::wait_until([&] { return applied.has_value(); }));
  ASSERT_FALSE(applied->has_value());
  EXPECT_EQ(applied->error(), "Could not reach the server.");
  EXPECT_EQ(applied_on, QCoreApplication::instance()->thread());
  EXPECT_EQ(job_thread, "dwen-io");
}

TEST(RunIo, ResultsOfAValueAndOfNoValueArrive) {
  QObject view;
  std::vector<std::string> order;
  struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
  };
  run_io(
      &view, []() -> asio::awaitable<NoDefault> { co_return NoDefault(7); }(),
      [&](NoDefault result) { order.push_back("value " + std::to_string(result.value)); });
  run_io(&view, []() -> asio::awaitable<void> { co_return; }(), [&] { order.push_back("done"); });
  ASSERT_TRUE(dwen::testing::wait_until([&] { return order.size() == 2; }));
  EXPECT_NE(std::find(order.begin(), order.end(), "value 7"), order.end());
  EXPECT_NE(std::find(order.begin(), order.end(), "done"), order.end());
}

TEST(RunIo, AResultForADeletedViewIsDroppedWhileTheJobRunsToItsEnd) {
  auto *view = new QObject;
  std::promise<void> gate;
  auto released = gate.get_future().share();
  std::atomic<bool> job_finished = false;
  std::atomic<bool> applied = false;
  run_io(view, gated_job(released, &job_finished), [&applied](int) { applied = true; });
  delete view;
  gate.set_value();
  ASSERT_TRUE(dwen::testing::wait_until([&] { return job_finished.load(); }));
  // A live view's result, started afterwards, shows that the queue has been worked through.
  QObject witness;
  bool witnessed = false;
  run_io(&witness, []() -> asio::awaitable<int> { co_return 2; }(), [&](int) { witnessed = true; });
  ASSERT_TRUE(dwen::testing::wait_until([&] { return witnessed; }));
  EXPECT_FALSE(applied.load());
}

// ---- Calls queued for the UI thread ------------------------------------------------------------

TEST(PostToUi, CallsFromOneThreadRunInTheOrderTheyWereQueued) {
  std::vector<int> ran;
  std::thread queuing([&ran] {
    for (int i = 0; i < 50; ++i) {
      post_to_ui([&ran, i] { ran.push_back(i); });
    }
  });
  queuing.join();
  ASSERT_TRUE(dwen::testing::wait_until([&] { return ran.size() == 50; }));
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(ran[std::size_t(i)], i);
  }
}

// A call whose first move, on its way into the queue, stalls until the test lets it go on (at
// most 10 s). It stands for a queuing thread that waits for Qt's queue lock while the UI thread,
// holding that lock, destroys the calls still queued as the application goes.
struct StallingCall {
  struct Shared {
    std::promise<void> stalled;
    std::shared_future<void> go;
    bool went_on_in_time = false;
    std::atomic<bool> ran = false;
  };
  explicit StallingCall(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}
  StallingCall(StallingCall &&other) noexcept
      : shared(other.shared), armed(std::exchange(other.armed, false)) {
    if (std::exchange(armed, false)) {
      shared->stalled.set_value();
      shared->went_on_in_time = shared->go.wait_for(10s) == std::future_status::ready;
    }
  }
  StallingCall &operator=(StallingCall &&) = delete;
  void operator()() const { shared->ran = true; }

  std::shared_ptr<Shared> shared;
  bool armed = true;
};

TEST(PostToUi, AThreadInTheMiddleOfQueuingHoldsNothingTheUiThreadNeeds) {
  // What the UI thread does with a call queued earlier: runs it, or destroys it undelivered.
  for (const bool deliver : {true, false}) {
    SCOPED_TRACE(deliver ? "run" : "destroyed undelivered");
    auto held = std::make_shared<int>(0);
    bool earlier_ran = false;
    post_to_ui([held, &earlier_ran] { earlier_ran = true; });

    auto shared = std::make_shared<StallingCall::Shared>();
    std::promise<void> go;
    shared->go = go.get_future().share();
    auto stalled = shared->stalled.get_future();
    std::thread queuing([shared] { post_to_ui(StallingCall(shared)); });
    stalled.wait();

    if (deliver) {
      EXPECT_TRUE(dwen::testing::wait_until([&] { return earlier_ran; }, 5s));
    } else {
      QCoreApplication::removePostedEvents(nullptr, detail::UiCall::call_type());
      EXPECT_FALSE(earlier_ran);
    }
    // The earlier call has gone, with what it held, while the other thread is still queuing.
    EXPECT_EQ(held.use_count(), 1);
    go.set_value();
    queuing.join();
    EXPECT_TRUE(shared->went_on_in_time) << "the UI thread waited for the queuing thread";
    // The stalled call is queued once it goes on, and runs.
    EXPECT_TRUE(dwen::testing::wait_until([&] { return shared->ran.load(); }));
  }
}

using RunIoDeath = FreshProcess;

TEST_F(RunIoDeath, AnExceptionEscapingAJobEndsTheProgram) {
  EXPECT_DEATH(
      {
        QObject view;
        run_io(
            &view,
            []() -> asio::awaitable<int> {
              throw std::runtime_error("broken invariant");
              co_return 0;
            }(),
            [](int) {});
        dwen::testing::wait_until([] { return false; }, 10s);
      },
      "an I/O task panicked");
}

TEST_F(RunIoDeath, AnExceptionEscapingABlockingStepEndsTheProgram) {
  EXPECT_DEATH(
      {
        QObject view;
        run_io(
            &view,
            []() -> asio::awaitable<int> {
              co_return co_await run_blocking([]() -> int { throw std::runtime_error("x"); });
            }(),
            [](int) {});
        dwen::testing::wait_until([] { return false; }, 10s);
      },
      "background task failed");
}

}  // namespace
}  // namespace dwen::io
