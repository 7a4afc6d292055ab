#include "dwen/core/keys/vault.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <csignal>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace vault = dwen::core::vault;
namespace store = dwen::core::store;
using vault::Accounts;
using vault::Saved;

std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spill(const fs::path &path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

unsigned mode_of(const fs::path &path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

Saved saved(std::string server, std::int64_t user = 1) {
  Saved out;
  out.server = std::move(server);
  out.token = "tok";
  out.user_id = user;
  out.keys_version = 2;
  out.ecdh = "E";
  out.sign = "S";
  return out;
}

// Every test gets its own configuration folder through XDG_CONFIG_HOME.
struct VaultTest : ::testing::Test {
  fs::path root;
  fs::path dir;

  void SetUp() override {
    root = fs::temp_directory_path() /
           ("dwen-vault-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    vault::set_config_dir_for_tests(std::nullopt);
    dir = root / "dwen";
  }
  void TearDown() override {
    vault::set_config_dir_for_tests(std::nullopt);
    fs::remove_all(root);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (fs::exists(dir)) {
      for (const auto &entry : fs::directory_iterator(dir)) {
        out.push_back(entry.path().filename().string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(VaultTest, ConfigFolderFollowsXdgOnlyWhenAbsolute) {
  EXPECT_EQ(vault::config_dir(), root / "dwen");
  ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
  ::setenv("HOME", root.c_str(), 1);
  EXPECT_EQ(vault::config_dir(), root / ".config" / "dwen");
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
}

TEST_F(VaultTest, PrivateFilesAreWrittenWholeWithOwnerOnlyModes) {
  ASSERT_FALSE(store::make_private_dir(dir));
  EXPECT_EQ(mode_of(dir), 0700U);
  const fs::path file = dir / "f.json";
  ASSERT_FALSE(store::write_private(file, "first"));
  EXPECT_EQ(slurp(file), "first");
  EXPECT_EQ(mode_of(file), 0600U);
  // An existing file that others could read is replaced by a private one.
  ::chmod(file.c_str(), 0644);
  ASSERT_FALSE(store::write_private(file, ""));
  EXPECT_EQ(slurp(file), "");
  EXPECT_EQ(mode_of(file), 0600U);
  // A folder made with looser bits is tightened.
  ::chmod(dir.c_str(), 0755);
  ASSERT_FALSE(store::make_private_dir(dir));
  EXPECT_EQ(mode_of(dir), 0700U);
  // Nothing is left behind but the file itself.
  EXPECT_EQ(names(), std::vector<std::string>{"f.json"});
  // A folder that does not exist fails and leaves nothing.
  EXPECT_TRUE(store::write_private(dir / "missing" / "f.json", "x"));
}

// Dotfile managers link the configuration folder, or the files in it, from elsewhere: saves go
// to the link's target and the links stay.
TEST_F(VaultTest, LinkedFolderAndLinkedFileAreWrittenAtTheirTargets) {
  vault::Accounts accounts;
  vault::upsert_account(accounts, saved("https://a.example"));
  const std::string written = vault::write_accounts(accounts);

  // The folder is a link (relative, as dotfile managers make them).
  const fs::path real_dir = root / "dotfiles" / "dwen";
  fs::create_directories(real_dir);
  fs::create_symlink(fs::path("dotfiles") / "dwen", dir);
  ASSERT_TRUE(vault::save_accounts(accounts).has_value());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir)));
  EXPECT_EQ(slurp(real_dir / "accounts.json"), written);
  EXPECT_EQ(mode_of(real_dir), 0700U);
  EXPECT_EQ(names(), std::vector<std::string>{"accounts.json"});
  EXPECT_EQ(vault::load_accounts().sessions.size(), 1U);

  // The file is a link into another folder, through a second link.
  fs::remove(dir);
  fs::create_directories(dir);
  const fs::path store = root / "store";
  fs::create_directories(store);
  spill(store / "accounts.json", "{}");
  fs::create_symlink(store / "accounts.json", root / "hop.json");
  fs::create_symlink(root / "hop.json", dir / "accounts.json");
  vault::upsert_account(accounts, saved("https://b.example"));
  ASSERT_TRUE(vault::save_accounts(accounts).has_value());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "accounts.json")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / "hop.json")));
  EXPECT_EQ(slurp(store / "accounts.json"), vault::write_accounts(accounts));
  EXPECT_EQ(mode_of(store / "accounts.json"), 0600U);
  // The temporary file was made beside the target and is gone.
  std::vector<std::string> stored;
  for (const auto &entry : fs::directory_iterator(store)) {
    stored.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(stored, std::vector<std::string>{"accounts.json"});
  EXPECT_EQ(vault::load_accounts().sessions.size(), 2U);
}

TEST_F(VaultTest, AccountsFileHasItsExactWrittenForm) {
  Accounts accounts;
  accounts.active = "https://b.example";
  Saved plain = saved("https://a.example", 5);
  Saved far = saved("https://b.example", -3);
  dwen::core::reach::Via via;
  via.connect = "connect.example:8443";
  via.id = "abcdefghijklmnopqrstuvwxyz";
  via.key = "K";
  via.device = dwen::core::reach::DeviceRoute{-9, "c2VjcmV0"};
  far.via = via;
  far.server_id = "srv";
  far.home = "home.example";
  far.expires_at = "2030-01-01T00:00:00Z";
  accounts.sessions = {plain, far};
  accounts.theme = "dark";
  accounts.connects = {"c1.example", "c\"2"};
  vault::Home home;
  home.server = "https://h.example";
  home.token = "ht";
  home.handle = "@ann@h.example";
  home.domain = "h.example";
  home.account = "acct";
  home.listk = "LK";
  home.ecdh = "HE";
  home.sign = "HS";
  home.keys_version = 4;
  accounts.home = home;

  const std::string expected =
      R"({"active":"https://b.example","sessions":[)"
      R"({"server":"https://a.example","token":"tok","user_id":5,"keys_version":2,"ecdh":"E","sign":"S","via":null,"server_id":null,"home":null,"expires_at":null},)"
      R"({"server":"https://b.example","token":"tok","user_id":-3,"keys_version":2,"ecdh":"E","sign":"S","via":{"connect":"connect.example:8443","id":"abcdefghijklmnopqrstuvwxyz","key":"K","name":"","invite":null,"device":[-9,"c2VjcmV0"]},"server_id":"srv","home":"home.example","expires_at":"2030-01-01T00:00:00Z"}],)"
      R"("theme":"dark","connects":["c1.example","c\"2"],)"
      R"("home":{"server":"https://h.example","token":"ht","handle":"@ann@h.example","domain":"h.example","account":"acct","listk":"LK","ecdh":"HE","sign":"HS","keys_version":4}})";
  EXPECT_EQ(vault::write_accounts(accounts), expected);
  ASSERT_TRUE(vault::save_accounts(accounts));
  EXPECT_EQ(slurp(dir / "accounts.json"), expected);
  EXPECT_EQ(mode_of(dir / "accounts.json"), 0600U);
  EXPECT_EQ(mode_of(dir), 0700U);
  EXPECT_EQ(vault::load_accounts(), accounts);
  EXPECT_EQ(vault::write_accounts(Accounts{}),
            R"({"active":null,"sessions":[],"theme":"","connects":[],"home":null})");
}

TEST_F(VaultTest, ReaderTakesDefaultsAndRefusesBrokenRecords) {
  const std::string session =
      R"({"server":"s","token":"t","user_id":1,"keys_version":2,"ecdh":"e","sign":"g")";
  struct Case {
    std::string name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"empty object", "{}", true},
      {"minimal session", R"({"sessions":[)" + session + "}]}", true},
      {"unknown keys", R"({"later":[1,{"a":2}],"sessions":[)" + session + R"(,"x":1}]} )", true},
      {"via without name, invite or device",
       R"({"sessions":[)" + session + R"(,"via":{"connect":"c","id":"i","key":"k"}}]})", true},
      {"session without token",
       R"({"sessions":[{"server":"s","user_id":1,"keys_version":2,"ecdh":"e","sign":"g"}]})",
       false},
      {"key given twice", R"({"theme":"a","theme":"b"})", false},
      {"trailing text", "{} x", false},
      {"array form", "[null,[],\"\",[],null]", false},
      {"session in array form", R"({"sessions":[["s","t",1,2,"e","g",null,null,null,null]]})",
       false},
      {"via in array form",
       R"({"sessions":[)" + session + R"(,"via":["c","i","k","",null,null]}]})", false},
      {"home in array form", R"({"home":["h","t","@a@d","d","a","l","e","g",1]})", false},
      {"user id as text",
       R"({"sessions":[{"server":"s","token":"t","user_id":"1","keys_version":2,"ecdh":"e","sign":"g"}]})",
       false},
      {"device as object",
       R"({"sessions":[)" + session +
           R"(,"via":{"connect":"c","id":"i","key":"k","device":{"id":1,"secret":"x"}}}]})",
       false},
      {"device of three",
       R"({"sessions":[)" + session +
           R"(,"via":{"connect":"c","id":"i","key":"k","device":[1,"x","y"]}}]})",
       false},
      {"theme null", R"({"theme":null})", false},
      {"home missing a key", R"({"home":{"server":"h"}})", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vault::read_accounts(c.text).has_value(), c.valid) << c.name;
  }
  auto read = vault::read_accounts(R"({"sessions":[)" + session +
                                   R"(,"via":{"connect":"c","id":"i","key":"k"}}]})");
  ASSERT_TRUE(read);
  const auto &via = read->sessions.at(0).via;
  ASSERT_TRUE(via);
  EXPECT_EQ(via->name, "");
  EXPECT_FALSE(via->invite);
  EXPECT_FALSE(via->device);
  EXPECT_FALSE(read->active);
  EXPECT_EQ(read->theme, "");
}

TEST_F(VaultTest, LegacySessionIsFoldedInAndDeletedAfterTheSave) {
  ASSERT_FALSE(store::make_private_dir(dir));
  spill(dir / "session.json", vault::write_saved(saved("https://old.example")));
  const Accounts loaded = vault::load_accounts();
  ASSERT_EQ(loaded.sessions.size(), 1U);
  EXPECT_EQ(loaded.active, "https://old.example");
  EXPECT_FALSE(fs::exists(dir / "session.json"));
  EXPECT_EQ(vault::read_accounts(slurp(dir / "accounts.json")), loaded);
  EXPECT_EQ(mode_of(dir / "accounts.json"), 0600U);

  // With a valid accounts file the legacy file is not looked at.
  spill(dir / "session.json", vault::write_saved(saved("https://other.example")));
  EXPECT_EQ(vault::load_accounts(), loaded);
  EXPECT_TRUE(fs::exists(dir / "session.json"));
}

TEST_F(VaultTest, LegacySessionStaysWhenTheSaveFails) {
  ASSERT_FALSE(store::make_private_dir(dir));
  spill(dir / "session.json", vault::write_saved(saved("https://old.example")));
  // A file size limit below the accounts file's size makes its write fail (root included).
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit tiny = old;
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const Accounts loaded = vault::load_accounts();
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(fs::exists(dir / "accounts.json"));
  ASSERT_EQ(loaded.sessions.size(), 1U);
  EXPECT_TRUE(fs::exists(dir / "session.json"));
}

TEST_F(VaultTest, BrokenAccountsFileIsMovedAsideBeforeAnySave) {
  ASSERT_FALSE(store::make_private_dir(dir));
  const std::string broken = R"({"sessions":[{"server":"s"}]})";
  spill(dir / "accounts.json", broken);
  spill(dir / "session.json", "not json");
  EXPECT_EQ(vault::load_accounts(), Accounts{});
  const auto files = names();
  ASSERT_EQ(files.size(), 2U) << files.size();
  EXPECT_TRUE(files[0].starts_with("accounts.json.broken-")) << files[0];
  EXPECT_EQ(slurp(dir / files[0]), broken);
  EXPECT_EQ(files[1], "session.json");
  // A new save does not touch the kept copy.
  ASSERT_TRUE(vault::save_accounts(Accounts{}));
  EXPECT_EQ(slurp(dir / files[0]), broken);

  // With the broken file and a valid legacy file, the legacy session is what loads.
  spill(dir / "accounts.json", "{");
  spill(dir / "session.json", vault::write_saved(saved("https://old.example")));
  const Accounts loaded = vault::load_accounts();
  ASSERT_EQ(loaded.sessions.size(), 1U);
  EXPECT_EQ(loaded.sessions[0].server, "https://old.example");
  EXPECT_EQ(names().size(), 3U);  // two kept copies and the new accounts file
}

// A file in place of accounts.json that cannot be read, or not read whole in one go: the load
// returns at once, says why, and leaves the file as it was for this run's saves to keep off.
TEST_F(VaultTest, AnAccountsFileThatCannotBeReadIsKeptAndReported) {
  struct Case {
    const char *name;
    std::function<void(const fs::path &)> make;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a FIFO with no writer",
       [](const fs::path &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to /dev/zero", [](const fs::path &path) { fs::create_symlink("/dev/zero", path); },
       "not a regular file"},
      {"a folder", [](const fs::path &path) { fs::create_directory(path); }, "not a regular file"},
      {"larger than any accounts file",
       [](const fs::path &path) {
         spill(path, std::string(store::private_file_limit + 1, ' ') + "{}");
       },
       "the file is too large"},
      {"a dangling link", [](const fs::path &path) { fs::create_symlink("nowhere.json", path); },
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    ASSERT_FALSE(store::make_private_dir(dir));
    const fs::path path = dir / "accounts.json";
    c.make(path);
    spill(dir / "session.json", vault::write_saved(saved("https://old.example")));
    const auto before = fs::symlink_status(path).type();
    const vault::Loaded loaded = vault::load_accounts_checked();
    if (c.err.empty()) {
      // A link to nothing is a missing file: the legacy session is folded in through it.
      EXPECT_FALSE(loaded.notice);
      EXPECT_FALSE(loaded.keep_file);
      EXPECT_EQ(loaded.accounts.sessions.size(), 1U);
      continue;
    }
    EXPECT_EQ(loaded.notice, "Your servers could not be read: " + c.err);
    EXPECT_TRUE(loaded.keep_file);
    EXPECT_EQ(loaded.accounts, Accounts{});
    // Nothing moved, nothing written, the legacy file untouched.
    EXPECT_EQ(fs::symlink_status(path).type(), before);
    EXPECT_EQ(names(), (std::vector<std::string>{"accounts.json", "session.json"}));
  }
}

TEST_F(VaultTest, ABrokenAccountsFileIsNamedOnceWhereItWasKept) {
  ASSERT_FALSE(store::make_private_dir(dir));
  spill(dir / "accounts.json", "{\"sessions\":");
  const vault::Loaded first = vault::load_accounts_checked();
  EXPECT_FALSE(first.keep_file);
  const auto files = names();
  ASSERT_EQ(files.size(), 1U);
  ASSERT_TRUE(first.notice);
  EXPECT_EQ(*first.notice, "Your servers file was damaged, so it was kept as " +
                               (dir / files[0]).string() + " and the app started without it.");
  // Saved since, the next start has nothing to say.
  ASSERT_TRUE(vault::save_accounts(Accounts{}));
  const vault::Loaded second = vault::load_accounts_checked();
  EXPECT_FALSE(second.notice);
  EXPECT_FALSE(second.keep_file);
}

TEST_F(VaultTest, TemporariesOfInterruptedSavesAreRemovedAtLoad) {
  ASSERT_FALSE(store::make_private_dir(dir));
  ASSERT_FALSE(store::make_private_dir(dir / "trust"));
  ASSERT_TRUE(vault::save_accounts(Accounts{}));
  const auto hour_ago = [](const fs::path &path) {
    const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  struct Case {
    fs::path path;
    bool old;
    bool removed;
  };
  const std::vector<Case> cases = {
      {dir / ".accounts.json.tmp-0123456789abcdef", true, true},
      {dir / "trust" / ".0011223344556677.json.tmp-fedcba9876543210", true, true},
      // A save of another instance may still be writing it.
      {dir / ".accounts.json.tmp-00000000000000ff", false, false},
      // Not the name of one of ours.
      {dir / ".accounts.json.tmp-notours", true, false},
      {dir / "accounts.json.tmp-0123456789abcdef", true, false},
      {dir / "notes.txt", true, false},
  };
  for (const auto &c : cases) {
    spill(c.path, R"({"token":"secret"})");
    if (c.old) {
      hour_ago(c.path);
    }
  }
  // A link by that name is not a file of ours either; neither is what it points to.
  const fs::path target = root / "elsewhere";
  spill(target, "keep");
  fs::create_symlink(target, dir / ".accounts.json.tmp-aaaaaaaaaaaaaaaa");
  hour_ago(dir / ".accounts.json.tmp-aaaaaaaaaaaaaaaa");

  EXPECT_EQ(vault::load_accounts(), Accounts{});
  for (const auto &c : cases) {
    EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
  }
  EXPECT_TRUE(fs::is_symlink(dir / ".accounts.json.tmp-aaaaaaaaaaaaaaaa"));
  EXPECT_EQ(slurp(target), "keep");
  EXPECT_TRUE(fs::exists(dir / "accounts.json"));
}

TEST_F(VaultTest, AFolderOfAnotherUserIsNotReadAndSaysSo) {
  ASSERT_FALSE(store::make_private_dir(dir));
  Accounts stored;
  stored.active = "https://a.example";
  stored.sessions = {saved("https://a.example")};
  ASSERT_TRUE(vault::save_accounts(stored));
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving the folder to another user needs root";
  }
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  const vault::Loaded loaded = vault::load_accounts_checked();
  EXPECT_EQ(loaded.notice, "Your configuration folder " + dir.string() +
                               " belongs to another user, so your servers were not read from it.");
  EXPECT_TRUE(loaded.keep_file);
  EXPECT_EQ(loaded.accounts, Accounts{});
}

TEST_F(VaultTest, NothingIsReadOrWrittenWithoutAConfigFolder) {
  vault::set_config_dir_for_tests(std::optional<fs::path>{});
  EXPECT_EQ(vault::load_accounts(), Accounts{});
  auto saved_result = vault::save_accounts(Accounts{});
  ASSERT_FALSE(saved_result);
  EXPECT_EQ(saved_result.error(), "no config directory");
  EXPECT_FALSE(vault::trust_path("s", 1));
  vault::remove_trust_file("s", 1);
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(VaultTest, UpsertAndForgetKeepTheRailOrder) {
  Accounts accounts;
  vault::upsert_account(accounts, saved("a"));
  vault::upsert_account(accounts, saved("b"));
  vault::upsert_account(accounts, saved("c"));
  Saved replaced = saved("a");
  replaced.token = "new";
  vault::upsert_account(accounts, replaced);
  ASSERT_EQ(accounts.sessions.size(), 3U);
  EXPECT_EQ(accounts.sessions[0].token, "new");
  EXPECT_EQ(accounts.active, "a");

  // Forgetting removes the server's trust file too.
  const auto trust = vault::trust_path("a", 1);
  ASSERT_TRUE(trust);
  fs::create_directories(trust->parent_path());
  spill(*trust, "{}");
  vault::Home home;
  home.server = "a";
  accounts.home = home;
  vault::forget_server_accounts(accounts, "a");
  EXPECT_FALSE(fs::exists(*trust));
  EXPECT_EQ(accounts.active, "b");
  EXPECT_FALSE(accounts.home);
  ASSERT_EQ(accounts.sessions.size(), 2U);
  EXPECT_EQ(accounts.sessions[0].server, "b");

  accounts.active = "b";
  vault::forget_server_accounts(accounts, "c");
  EXPECT_EQ(accounts.active, "b");
  // A server not stored: nothing removed, but the home and the selection still follow it.
  accounts.home = home;
  accounts.home->server = "gone";
  accounts.active = "gone";
  vault::forget_server_accounts(accounts, "gone");
  EXPECT_FALSE(accounts.home);
  EXPECT_EQ(accounts.active, "b");
  vault::forget_server_accounts(accounts, "b");
  EXPECT_TRUE(accounts.sessions.empty());
  EXPECT_FALSE(accounts.active);
}

// A key kept from before a password change is written after the others, only while it is kept.
TEST_F(VaultTest, AKeptOldListKeyIsStoredOnlyWhileItIsKept) {
  Accounts accounts;
  vault::Home home;
  home.server = "https://h.example";
  home.account = "acct";
  home.listk = "NEW";
  home.listk_old = "OLD";
  accounts.home = home;
  const std::string written = vault::write_accounts(accounts);
  EXPECT_NE(written.find(R"("keys_version":0,"listk_old":"OLD"})"), std::string::npos) << written;
  ASSERT_TRUE(vault::save_accounts(accounts));
  EXPECT_EQ(vault::load_accounts(), accounts);
  accounts.home->listk_old.reset();
  EXPECT_EQ(vault::write_accounts(accounts).find("listk_old"), std::string::npos);
  ASSERT_TRUE(vault::save_accounts(accounts));
  EXPECT_EQ(vault::load_accounts(), accounts);
}

// What a password sign-in was answered goes with its session and back, in a fixed form; a
// session without one (a join, an older file) writes no such member.
TEST_F(VaultTest, TheStretchingOfTheLastSignInIsStoredWithItsSession) {
  Accounts accounts;
  Saved with = saved("https://a.example", 5);
  with.stretch = vault::Stretch{"ann@a.example", 250'000, "c2FsdHNhbHRzYWx0c2FsdA"};
  accounts.sessions = {with, saved("https://b.example", 6)};
  const std::string written = vault::write_accounts(accounts);
  EXPECT_NE(written.find(R"("expires_at":null,"stretch":{"email":"ann@a.example",)"
                         R"("iterations":250000,"salt":"c2FsdHNhbHRzYWx0c2FsdA"}})"),
            std::string::npos)
      << written;
  EXPECT_EQ(written.find("stretch"), written.rfind("stretch")) << written;
  ASSERT_TRUE(vault::save_accounts(accounts));
  EXPECT_EQ(vault::load_accounts(), accounts);

  const std::string session =
      R"({"server":"s","token":"t","user_id":1,"keys_version":2,"ecdh":"e","sign":"g")";
  const std::pair<std::string, bool> cases[] = {
      {R"(,"stretch":null)", true},
      {R"(,"stretch":{"email":"a","iterations":1,"salt":""})", true},
      {R"(,"stretch":{"email":"a","iterations":"1","salt":""})", false},
      {R"(,"stretch":{"email":"a","iterations":-1,"salt":""})", false},
      {R"(,"stretch":{"email":"a","iterations":1})", false},
      {R"(,"stretch":["a",1,""])", false},
  };
  for (const auto &[member, valid] : cases) {
    EXPECT_EQ(vault::read_accounts(R"({"sessions":[)" + session + member + "}]}").has_value(),
              valid)
        << member;
  }
}

// What a server answered for an account's stretching is kept per server and account beyond the
// session: a sign-in's session puts it in, a sign-out (or a session of an older file) leaves it,
// a later answer for the same account there replaces it, and the file keeps it in a member that
// older files lack.
TEST_F(VaultTest, TheStretchingOfAnAccountOutlivesItsSession) {
  const vault::Stretch ann{"ann@a.example", 250'000, "c2FsdHNhbHRzYWx0c2FsdA"};
  Accounts accounts;
  Saved signed_in = saved("https://a.example", 5);
  signed_in.stretch = ann;
  vault::upsert_account(accounts, signed_in);
  vault::upsert_account(accounts, saved("https://b.example", 6));  // a join: nothing to keep
  ASSERT_EQ(accounts.stretches, (std::vector<vault::KnownStretch>{{"https://a.example", ann}}));
  EXPECT_EQ(vault::known_stretch(accounts.stretches, "a.example/", "ANN@a.example"), ann);
  EXPECT_EQ(vault::known_stretch(accounts.stretches, "https://b.example", "ann@a.example"),
            std::nullopt);
  EXPECT_EQ(vault::known_stretch(accounts.stretches, "https://a.example", "bo@a.example"),
            std::nullopt);

  vault::forget_server_accounts(
      accounts, "https://a.example",
      [](std::string_view, std::int64_t) -> std::expected<void, std::string> { return {}; });
  EXPECT_EQ(accounts.sessions.size(), 1u);
  EXPECT_EQ(vault::known_stretch(accounts.stretches, "https://a.example", "ann@a.example"), ann);

  // Saved and read back in a member of its own, written only when something is kept.
  const std::string written = vault::write_accounts(accounts);
  EXPECT_NE(written.find(R"("home":null,"stretches":[{"server":"https://a.example",)"
                         R"("stretch":{"email":"ann@a.example","iterations":250000,)"),
            std::string::npos)
      << written;
  ASSERT_TRUE(vault::save_accounts(accounts));
  EXPECT_EQ(vault::load_accounts(), accounts);
  EXPECT_EQ(vault::write_accounts(Accounts{}).find("stretches"), std::string::npos);
  EXPECT_TRUE(vault::read_accounts(R"({"sessions":[]})")->stretches.empty());
  for (const char *broken : {R"({"stretches":null})", R"({"stretches":[{"server":"s"}]})",
                             R"({"stretches":[["s",{"email":"a","iterations":1,"salt":""}]]})"}) {
    EXPECT_FALSE(vault::read_accounts(broken)) << broken;
  }

  // A session of an older file remembers it only itself: its sign-out keeps it too.
  Accounts older;
  older.sessions = {signed_in};
  vault::forget_server_accounts(
      older, "https://a.example",
      [](std::string_view, std::int64_t) -> std::expected<void, std::string> { return {}; });
  EXPECT_EQ(older.stretches, (std::vector<vault::KnownStretch>{{"https://a.example", ann}}));

  // A later answer for the same account takes the place of the earlier one, as the latest; the
  // longest unused go past the bound.
  const vault::Stretch later{"Ann@A.example", 300'000, "c2FsdHNhbHRzYWx0c2FsdA"};
  vault::remember_stretch(accounts, "https://c.example", {"cy@c.example", 1, ""});
  vault::remember_stretch(accounts, "https://a.example", later);
  ASSERT_EQ(accounts.stretches.size(), 2u);
  EXPECT_EQ(accounts.stretches.back(), (vault::KnownStretch{"https://a.example", later}));
  for (std::size_t i = 0; i < vault::stretches_kept; ++i) {
    vault::remember_stretch(accounts, "https://x" + std::to_string(i) + ".example",
                            {"x@x.example", 1, ""});
  }
  EXPECT_EQ(accounts.stretches.size(), vault::stretches_kept);
  EXPECT_EQ(vault::known_stretch(accounts.stretches, "https://a.example", "ann@a.example"),
            std::nullopt);
}

// A trust file that is there but cannot be deleted is reported; its session goes all the same.
TEST_F(VaultTest, ATrustFileThatCannotBeDeletedIsReported) {
  const auto trust = vault::trust_path("a", 1);
  ASSERT_TRUE(trust);
  EXPECT_TRUE(vault::remove_trust_file("a", 1));  // never saved: nothing to report
  // A folder with something in it where the file should be cannot be removed.
  fs::create_directories(*trust / "inner");
  auto failed = vault::remove_trust_file("a", 1);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());

  Accounts accounts;
  vault::upsert_account(accounts, saved("a"));
  vault::upsert_account(accounts, saved("b"));
  std::vector<std::string> asked;
  const auto failures = vault::forget_server_accounts(
      accounts, "a",
      [&](std::string_view server, std::int64_t user) -> std::expected<void, std::string> {
        asked.push_back(std::string(server) + "|" + std::to_string(user));
        return std::unexpected(std::string("read-only file system"));
      });
  EXPECT_EQ(asked, std::vector<std::string>{"a|1"});
  EXPECT_EQ(failures, std::vector<std::string>{"read-only file system"});
  ASSERT_EQ(accounts.sessions.size(), 1U);
  EXPECT_EQ(accounts.sessions[0].server, "b");
  EXPECT_EQ(vault::forget_server_accounts(accounts, "a"), std::vector<std::string>{});
  fs::remove_all(*trust);
}

TEST_F(VaultTest, TrustPathHashesServerAndUser) {
  // SHA-256("https://chat.example|42") begins 552a4e6111bdbfb4… (python3 hashlib).
  EXPECT_EQ(vault::trust_file_name("https://chat.example", 42), "552a4e6111bdbfb4.json");
  EXPECT_NE(vault::trust_file_name("https://chat.example", 43),
            vault::trust_file_name("https://chat.example", 42));
  EXPECT_EQ(vault::trust_path("https://chat.example", 42), dir / "trust" / "552a4e6111bdbfb4.json");
}

}  // namespace
