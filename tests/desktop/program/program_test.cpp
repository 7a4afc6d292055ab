// The program's start as the program runs it: the first frame with nothing but Qt and the first
// frame's code, then the views module, found beside the program or in the install's library
// folder, and a clear end without it.
#include "dwen/testing/test_ca.hpp"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool finished = false;
  bool crashed = false;
  int code = -1;
  QString out;
  QString err;
};

// Starts `program` on the offscreen platform with an empty profile and waits for its end.
Outcome run(const fs::path &program) {
  dwen::testing::TempDir profile;
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString(profile.path().string()));
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(program.string()), {});
  Outcome result;
  result.finished = process.waitForFinished(60000);
  if (!result.finished) {
    process.kill();
    process.waitForFinished();
  }
  result.crashed = process.exitStatus() == QProcess::CrashExit;
  result.code = process.exitCode();
  result.out = QString::fromUtf8(process.readAllStandardOutput());
  result.err = QString::fromUtf8(process.readAllStandardError());
  return result;
}

// A copy of the probe in a folder of its own, as bin/ of an install tree.
fs::path copy_probe(const fs::path &root) {
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  const fs::path copy = bin / fs::path(DWEN_PROGRAM_PROBE).filename();
  fs::copy_file(DWEN_PROGRAM_PROBE, copy);
  return copy;
}

TEST(ProgramStart, DrawsItsFirstFrameWithoutTheViewsAndTheCoreThenLoadsThem) {
  const Outcome started = run(DWEN_PROGRAM_PROBE);
  ASSERT_TRUE(started.finished) << started.err.toStdString();
  EXPECT_FALSE(started.crashed) << started.err.toStdString();
  EXPECT_EQ(started.code, 0) << started.err.toStdString();
  EXPECT_TRUE(started.out.contains("first-frame none\n")) << started.out.toStdString();
  // No stored servers: the views show the add-server card.
  EXPECT_TRUE(started.out.contains("views add-server\n")) << started.out.toStdString();
}

TEST(ProgramStart, FindsTheViewsModuleInTheInstallsLibraryFolder) {
  dwen::testing::TempDir root;
  const fs::path program = copy_probe(root.path());
  const fs::path modules = fs::weakly_canonical(program.parent_path() / DWEN_VIEWS_MODULE_FROM_BIN);
  fs::create_directories(modules);
  fs::create_symlink(DWEN_VIEWS_MODULE_FILE, modules / fs::path(DWEN_VIEWS_MODULE_FILE).filename());
  const Outcome started = run(program);
  ASSERT_TRUE(started.finished) << started.err.toStdString();
  EXPECT_EQ(started.code, 0) << started.err.toStdString();
  EXPECT_TRUE(started.out.contains("views add-server\n")) << started.out.toStdString();
}

TEST(ProgramStart, EndsWithAClearErrorWithoutItsViewsModule) {
  dwen::testing::TempDir root;
  const Outcome started = run(copy_probe(root.path()));
  ASSERT_TRUE(started.finished) << started.err.toStdString();
  EXPECT_TRUE(started.crashed || started.code != 0);
  // The first frame came; the views never did.
  EXPECT_TRUE(started.out.contains("first-frame none\n")) << started.out.toStdString();
  EXPECT_FALSE(started.out.contains("views ")) << started.out.toStdString();
  EXPECT_TRUE(started.err.contains("the views module loads (libdwen-views.so)"))
      << started.err.toStdString();
}

}  // namespace
