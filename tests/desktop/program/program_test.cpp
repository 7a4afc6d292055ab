// The program's start as the program runs it: the first frame with nothing but Qt and the first
// frame's code while the views module loads, then the views, the module found beside the
// program or in the install's library folder, and a clear end without it.
#include "dwen/testing/test_ca.hpp"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool finished = false;
  bool crashed = false;
  int code = -1;
  QString out;
  QString err;
};

// Starts `program` on the offscreen platform with the profile (XDG_CONFIG_HOME) `profile`, and
// the variables of `more` set (or, with an empty value, left out).
void start(QProcess &process, const fs::path &program, const fs::path &profile,
           const std::vector<std::pair<QString, QString>> &more = {}) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString(profile.string()));
  for (const auto &[name, value] : more) {
    if (value.isEmpty()) {
      environment.remove(name);
    } else {
      environment.insert(name, value);
    }
  }
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(program.string()), {});
}

// Waits for the end of a started program and collects what it wrote (after `out`, what was
// already read of its standard output).
Outcome finish(QProcess &process, QString out = {}) {
  Outcome result;
  result.finished = process.waitForFinished(60000);
  if (!result.finished) {
    process.kill();
    process.waitForFinished();
  }
  result.crashed = process.exitStatus() == QProcess::CrashExit;
  result.code = process.exitCode();
  result.out = out + QString::fromUtf8(process.readAllStandardOutput());
  result.err = QString::fromUtf8(process.readAllStandardError());
  return result;
}

// Starts `program` as `start` does and waits for its end.
Outcome run(const fs::path &program, const fs::path &profile,
            const std::vector<std::pair<QString, QString>> &more = {}) {
  QProcess process;
  start(process, program, profile, more);
  return finish(process);
}

// The same with an empty profile.
Outcome run(const fs::path &program) {
  dwen::testing::TempDir profile;
  return run(program, profile.path());
}

// A copy of the probe in a folder of its own, as bin/ of an install tree.
fs::path copy_probe(const fs::path &root) {
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  const fs::path copy = bin / fs::path(DWEN_PROGRAM_PROBE).filename();
  fs::copy_file(DWEN_PROGRAM_PROBE, copy);
  return copy;
}

// Where the copied `program` looks for the views module in its install tree (its folder made).
fs::path installed_module(const fs::path &program) {
  const fs::path modules = fs::weakly_canonical(program.parent_path() / DWEN_VIEWS_MODULE_FROM_BIN);
  fs::create_directories(modules);
  return modules / fs::path(DWEN_VIEWS_MODULE_FILE).filename();
}

TEST(ProgramStart, DrawsItsFirstFrameWithoutTheViewsAndTheCoreThenLoadsThem) {
  const Outcome started = run(DWEN_PROGRAM_PROBE);
  ASSERT_TRUE(started.finished) << started.err.toStdString();
  EXPECT_FALSE(started.crashed) << started.err.toStdString();
  EXPECT_EQ(started.code, 0) << started.err.toStdString();
  EXPECT_TRUE(started.out.contains("first-frame app-view:none ")) << started.out.toStdString();
  // No stored servers: the views show the add-server card.
  EXPECT_TRUE(started.out.contains("views add-server\n")) << started.out.toStdString();
}

// Something that is no regular file in place of the accounts file (a FIFO no one writes to, a
// device that never ends): the window and the views come as on an empty profile, the message
// line says why the rail is empty, and the file is left as it was.
TEST(ProgramStart, AnAccountsFileThatIsNoRegularFileIsToldAndTheViewsStillCome) {
  using Make = std::function<void(const fs::path &)>;
  const std::pair<const char *, Make> cases[] = {
      {"a FIFO without a writer",
       [](const fs::path &file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path &file) { fs::create_symlink("/dev/zero", file); }},
  };
  for (const auto &[what, make] : cases) {
    SCOPED_TRACE(what);
    dwen::testing::TempDir profile;
    const fs::path file = profile.path() / "dwen" / "accounts.json";
    fs::create_directories(file.parent_path());
    make(file);
    const Outcome started = run(DWEN_PROGRAM_PROBE, profile.path());
    ASSERT_TRUE(started.finished) << started.err.toStdString();
    EXPECT_EQ(started.code, 0) << started.err.toStdString();
    EXPECT_TRUE(started.out.contains("first-frame app-view:none ")) << started.out.toStdString();
    EXPECT_TRUE(started.out.contains("views add-server\n")) << started.out.toStdString();
    EXPECT_TRUE(
        started.out.contains("message Your servers could not be read: not a regular file\n"))
        << started.out.toStdString();
    const fs::file_status kept = fs::symlink_status(file);
    EXPECT_TRUE(fs::is_fifo(kept) || fs::is_symlink(kept)) << "nothing was saved over it";
  }
}

TEST(ProgramStart, FindsTheViewsModuleInTheInstallsLibraryFolder) {
  dwen::testing::TempDir root;
  const fs::path program = copy_probe(root.path());
  fs::create_symlink(DWEN_VIEWS_MODULE_FILE, installed_module(program));
  const Outcome started = run(program);
  ASSERT_TRUE(started.finished) << started.err.toStdString();
  EXPECT_EQ(started.code, 0) << started.err.toStdString();
  EXPECT_TRUE(started.out.contains("views add-server\n")) << started.out.toStdString();
}

// The module loads beside the first frame, which waits for none of it: with the module's file a
// FIFO that no one writes to yet, the module cannot load (nor any library it needs), and the
// first frame still comes. Once the FIFO ends empty, the load fails with a clear error.
TEST(ProgramStart, DrawsItsFirstFrameWhileTheViewsModuleIsHeldBack) {
  dwen::testing::TempDir root;
  const fs::path program = copy_probe(root.path());
  const fs::path held = installed_module(program);
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  dwen::testing::TempDir profile;
  QProcess process;
  start(process, program, profile.path());
  QString out;
  const QDeadlineTimer deadline(60000);
  while (!out.contains('\n') && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
    process.waitForReadyRead(100);
    out += QString::fromUtf8(process.readAllStandardOutput());
  }
  EXPECT_EQ(out.section('\n', 0, 0), "first-frame app-view:none libs:none") << out.toStdString();
  // Let the module go: a writer that closes at once (retried until the loader has the FIFO open
  // for reading).
  int writer = -1;
  while (writer < 0 && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
    writer = ::open(held.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) {
      ASSERT_EQ(errno, ENXIO);
      process.waitForFinished(10);
    }
  }
  ASSERT_GE(writer, 0) << "the program never opened its views module";
  ::close(writer);
  const Outcome ended = finish(process, out);
  ASSERT_TRUE(ended.finished);
  EXPECT_TRUE(ended.crashed || ended.code != 0);
  EXPECT_FALSE(ended.out.contains("views ")) << ended.out.toStdString();
  EXPECT_TRUE(ended.err.contains("the views module loads (libdwen-views.so)"))
      << ended.err.toStdString();
}

// DWEN_STARTUP_TRACE is the program's own: set, it writes its steps on standard error, each
// with the milliseconds since main and its monotonic time; unset, nothing of them.
TEST(ProgramStart, WritesItsStepsOnStandardErrorWhenAskedTo) {
  const char *steps[] = {"  main  @", "  window made  @", "  first frame  @",
                         "  the app view is made (views module in)  @", "  the views are made  @"};
  dwen::testing::TempDir profile;
  const Outcome traced = run(DWEN_PROGRAM_PROBE, profile.path(), {{"DWEN_STARTUP_TRACE", "1"}});
  ASSERT_TRUE(traced.finished) << traced.err.toStdString();
  EXPECT_EQ(traced.code, 0) << traced.err.toStdString();
  qsizetype after = -1;
  for (const char *step : steps) {
    const qsizetype at = traced.err.indexOf(QString::fromLatin1(step));
    EXPECT_GT(at, after) << step << " in order in:\n" << traced.err.toStdString();
    after = at;
  }
  // " 12.3 ms  main  @4567.000000123": milliseconds first.
  EXPECT_TRUE(traced.err.section('\n', 0, 0)
                  .trimmed()
                  .contains(QRegularExpression(
                      QStringLiteral("^[0-9]+\\.[0-9] ms  main  @[0-9]+\\.[0-9]{9}$"))))
      << traced.err.toStdString();

  const Outcome quiet = run(DWEN_PROGRAM_PROBE, profile.path(), {{"DWEN_STARTUP_TRACE", ""}});
  ASSERT_TRUE(quiet.finished) << quiet.err.toStdString();
  EXPECT_EQ(quiet.code, 0) << quiet.err.toStdString();
  for (const char *step : steps) {
    EXPECT_FALSE(quiet.err.contains(QString::fromLatin1(step))) << quiet.err.toStdString();
  }
}

TEST(ProgramStart, EndsWithAClearErrorWithoutItsViewsModule) {
  dwen::testing::TempDir root;
  const Outcome started = run(copy_probe(root.path()));
  ASSERT_TRUE(started.finished) << started.err.toStdString();
  EXPECT_TRUE(started.crashed || started.code != 0);
  // The first frame came; the views never did.
  EXPECT_TRUE(started.out.contains("first-frame app-view:none libs:none\n"))
      << started.out.toStdString();
  EXPECT_FALSE(started.out.contains("views ")) << started.out.toStdString();
  EXPECT_TRUE(started.err.contains("the views module loads (libdwen-views.so)"))
      << started.err.toStdString();
}

}  // namespace
