// The password change against a fake server holding one account: what the server received, byte
// for byte, and what it holds afterwards, on success and at every point where the change can
// fail; the home's list lock taken by the change.
#include "dwen/core/home/password_change.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "dwen/core/home/home.hpp"
#include "dwen/core/keys/identity.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/testing/fake_password.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"
#include "dwen/testing/stretch_floor.hpp"

namespace {

namespace asio = boost::asio;
namespace codec = dwen::proto::codec;
namespace home = dwen::core::home;
namespace identity = dwen::core::identity;
namespace session = dwen::core::session;
namespace vault = dwen::core::vault;
namespace store = dwen::core::store;
using dwen::testing::FakePassword;
using dwen::testing::FakeServer;

constexpr const char *old_password = "old password";
constexpr const char *new_password = "new password 1";
constexpr const char *plain_list = R"([{"id":"srv-a","address":"a.example"}])";
constexpr std::uint32_t rounds = 1000;

std::string salt_text(std::size_t size, std::uint8_t fill) {
  return codec::b64_encode(std::vector<std::uint8_t>(size, fill));
}

std::string key_text(const codec::SymmetricKey &key) {
  return codec::b64_encode(dwen::proto::ByteView(key.data(), key.size()));
}

identity::Secrets secrets_of(const std::string &pass, const std::string &salt,
                             std::uint32_t iterations) {
  const auto bytes = codec::b64_decode(salt);
  return identity::derive_secrets(pass, *bytes, iterations);
}

struct Arrange {
  bool backup = true;
  // none: the "servers" member is absent; otherwise its value.
  std::optional<boost::json::value> servers;  // filled with the sealed list when `sealed_list`
  bool sealed_list = true;
  bool pass_home = true;
  FakePassword::Options options;
  std::string current = old_password;
};

struct PasswordChangeTest : ::testing::Test {
  dwen::testing::Runner run;
  FakeServer server;
  std::optional<FakePassword> fake;
  std::string salt = salt_text(16, 0x5a);
  identity::Secrets old_secrets = secrets_of(old_password, salt, rounds);
  identity::IdentityKeys keys{codec::generate_key(), codec::generate_key()};
  vault::Home owner;
  FakePassword::Account start;

  void prepare(const Arrange &setup) {
    owner.server = server.url();
    owner.token = "tok-1";
    owner.account = "acct-ada";
    owner.listk = key_text(old_secrets.list_key);
    start.salt = salt;
    start.iterations = rounds;
    start.auth = old_secrets.auth;
    if (setup.backup) {
      start.key_backup = identity::make_key_backup(keys, old_secrets.backup_key, start.user_id);
    }
    if (setup.sealed_list) {
      start.servers =
          home::seal_list_text(old_secrets.list_key, owner, codec::as_bytes(plain_list));
    } else {
      start.servers = setup.servers;
    }
    fake.emplace(start, setup.options);
    fake->attach(server);
  }

  home::ChangeInput input(const Arrange &setup) const {
    home::ChangeInput in;
    in.api = dwen::core::api::connect(server.url(), "tok-1");
    in.email = start.email;
    in.current = setup.current;
    in.next = new_password;
    in.user_id = start.user_id;
    if (setup.pass_home) {
      in.home = owner;
    }
    return in;
  }

  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto &one : server.requests()) {
      out.push_back(one.method + " " + one.path());
    }
    return out;
  }

  std::optional<std::string> body_of(std::string_view method, std::string_view path) const {
    for (const auto &one : server.requests()) {
      if (one.method == method && one.path() == path) {
        return one.body;
      }
    }
    return std::nullopt;
  }

  // The server's list opened under a list key for the account.
  std::optional<std::string> stored_list(const codec::SymmetricKey &key) const {
    const auto held = fake->account().servers;
    if (!held || !held->is_string()) {
      return std::nullopt;
    }
    auto plain = home::open_list_text(key, owner, std::string(held->as_string()));
    if (!plain) {
      return std::nullopt;
    }
    return std::string(plain->begin(), plain->end());
  }
};

const std::vector<std::string> full_order = {
    "GET /api/v1/auth/prelogin",
    "GET /api/v1/auth/prelogin",
    "GET /api/v1/keys/identity",
    "GET /api/v1/me/servers",
    "GET /api/v1/me",
    "POST /api/v1/me/password",
    "PUT /api/v1/me/servers",
};

TEST_F(PasswordChangeTest, ChangesThePasswordTheBackupAndTheList) {
  prepare({});
  auto result = run(home::change_password_task(input({})));
  ASSERT_TRUE(result.has_value()) << result.error().error.message;

  const auto fresh = secrets_of(new_password, salt, rounds);
  EXPECT_EQ(*result, key_text(fresh.list_key));
  EXPECT_EQ(result->size(), 43u);
  EXPECT_EQ(seen(), full_order);
  EXPECT_EQ(server.requests().front().target, "/api/v1/auth/prelogin?email=ada%40example.org");

  const auto now = fake->account();
  EXPECT_EQ(now.auth, fresh.auth);
  ASSERT_TRUE(now.key_backup);
  EXPECT_EQ(*body_of("POST", "/api/v1/me/password"),
            R"({"current":")" + old_secrets.auth + R"(","new":")" + fresh.auth +
                R"(","key_backup":")" + *now.key_backup + R"("})");
  // The new backup opens under the new password only, to the same keys.
  const auto opened = identity::open_key_backup(*now.key_backup, fresh.backup_key, start.user_id);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(identity::signing_public_key(*opened), identity::signing_public_key(keys));
  EXPECT_EQ(identity::ecdh_public_key(*opened), identity::ecdh_public_key(keys));
  EXPECT_FALSE(identity::open_key_backup(*now.key_backup, old_secrets.backup_key, start.user_id));
  // The list holds the same bytes under the new key, and no longer opens under the old one.
  EXPECT_EQ(*body_of("PUT", "/api/v1/me/servers"),
            R"({"servers":")" + std::string(now.servers->as_string()) + R"("})");
  EXPECT_EQ(stored_list(fresh.list_key), plain_list);
  EXPECT_FALSE(stored_list(old_secrets.list_key));
}

TEST_F(PasswordChangeTest, AStrongerSecondAnswerIsUsedForTheNewPassword) {
  Arrange setup;
  setup.options.later_salt = salt_text(32, 0x11);
  setup.options.later_iterations = rounds + 500;
  prepare(setup);
  auto result = run(home::change_password_task(input(setup)));
  ASSERT_TRUE(result.has_value()) << result.error().error.message;
  const auto fresh = secrets_of(new_password, *setup.options.later_salt, rounds + 500);
  EXPECT_EQ(*result, key_text(fresh.list_key));
  EXPECT_EQ(fake->account().auth, fresh.auth);
  EXPECT_EQ(stored_list(fresh.list_key), plain_list);
}

// A person who stops the change while a password is stretched: nothing reaches the server
// after the prelogin, and the password stays as it was.
TEST_F(PasswordChangeTest, AStoppedChangeSendsNothingAndChangesNothing) {
  prepare({});
  auto in = input({});
  in.stop = std::make_shared<std::atomic<bool>>(true);
  auto result = run(home::change_password_task(std::move(in)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().error.message,
            boost::system::error_code(boost::asio::error::operation_aborted).message());
  EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/auth/prelogin"});
  EXPECT_EQ(fake->account().auth, old_secrets.auth);
}

// A server asking for no stretching at all, or for more than a person could wait for, at either
// answer: refused before any work, with nothing changed.
TEST_F(PasswordChangeTest, ACountOfRoundsOutsideTheTakenRangeIsRefused) {
  struct Case {
    const char *name;
    std::uint32_t first;
    std::optional<std::uint32_t> later;
    const char *told;  // how the refusal names the count
  };
  const std::vector<Case> cases = {
      {"no rounds at first", 0, std::nullopt, "0 rounds"},
      {"the most a 32-bit count allows", 4294967295U, std::nullopt, "4,294,967,295 rounds"},
      {"past the ceiling at the second answer", rounds, session::max_iterations + 1,
       "10,000,001 rounds"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    Arrange setup;
    setup.options.later_iterations = c.later;
    prepare(setup);
    start.iterations = c.first;
    fake.emplace(start, setup.options);
    fake->attach(server);
    auto result = run(home::change_password_task(input(setup)));
    ASSERT_FALSE(result.has_value());
    const std::uint32_t refused = c.later ? *c.later : c.first;
    EXPECT_EQ(result.error().error, *session::refused_iterations(refused));
    EXPECT_TRUE(
        result.error().error.message.starts_with(std::string("The server asks for ") + c.told))
        << result.error().error.message;
    EXPECT_FALSE(body_of("POST", "/api/v1/me/password"));
  }
}

// Under the program's own floor, a cheap answer is what a hostile server would give: the password
// change stretches no password with it and sends nothing.
TEST_F(PasswordChangeTest, AnAnswerBelowTheStretchingFloorChangesNothing) {
  const dwen::testing::StretchFloor floor;  // 100,000 rounds, 16 bytes of salt
  struct Case {
    const char *name;
    std::uint32_t iterations;
    std::string salt;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"the fake's cheap count", rounds, salt_text(16, 0x5a),
       session::refused_iterations(rounds)->message},
      {"a short salt at the floor's count", 100'000, salt_text(8, 0x5a),
       session::refused_salt(8)->message},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    Arrange setup;
    prepare(setup);
    start.iterations = c.iterations;
    start.salt = c.salt;
    fake.emplace(start, setup.options);
    fake->attach(server);
    auto result = run(home::change_password_task(input(setup)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error.message, c.refusal);
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/auth/prelogin"});
  }
}

TEST_F(PasswordChangeTest, WithoutAHomeRecordTheUserRecordsAccountOwnsTheList) {
  Arrange setup;
  setup.pass_home = false;
  prepare(setup);
  auto result = run(home::change_password_task(input(setup)));
  ASSERT_TRUE(result.has_value()) << result.error().error.message;
  EXPECT_EQ(stored_list(secrets_of(new_password, salt, rounds).list_key), plain_list);
}

// Changes that succeed without a part: no backup, no list.
struct Partial {
  const char *name;
  std::function<void(Arrange &)> change;
  std::vector<std::string> order;
  const char *backup_sent;  // the "key_backup" text sent, "*" for a string
};

TEST_F(PasswordChangeTest, SucceedsWithoutABackupOrAList) {
  const std::vector<std::string> no_list = {
      "GET /api/v1/auth/prelogin", "GET /api/v1/auth/prelogin", "GET /api/v1/keys/identity",
      "GET /api/v1/me/servers", "POST /api/v1/me/password"};
  const std::vector<Partial> cases = {
      {"no backup", [](Arrange &s) { s.backup = false; }, full_order, "null"},
      {"list absent", [](Arrange &s) { s.sealed_list = false; }, no_list, "*"},
      {"list null",
       [](Arrange &s) {
         s.sealed_list = false;
         s.servers = nullptr;
       },
       no_list, "*"},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    server.clear_requests();
    start = {};
    Arrange setup;
    one.change(setup);
    prepare(setup);
    auto result = run(home::change_password_task(input(setup)));
    ASSERT_TRUE(result.has_value()) << result.error().error.message;
    const auto fresh = secrets_of(new_password, salt, rounds);
    EXPECT_EQ(*result, key_text(fresh.list_key));
    EXPECT_EQ(seen(), one.order);
    EXPECT_EQ(fake->account().auth, fresh.auth);
    const auto body = boost::json::parse(*body_of("POST", "/api/v1/me/password")).as_object();
    if (std::string_view(one.backup_sent) == "null") {
      EXPECT_TRUE(body.at("key_backup").is_null());
      EXPECT_FALSE(fake->account().key_backup);
    } else {
      EXPECT_TRUE(body.at("key_backup").is_string());
    }
  }
}

// Every failure before the change leaves the server as it was; the step reached is the last one
// the server saw.
struct Failure {
  const char *name;
  std::function<void(Arrange &)> change;
  std::string message;
  std::optional<std::uint16_t> status;
  std::string last_seen;
  bool password_changed = false;
};

TEST_F(PasswordChangeTest, FailuresEndTheChangeAtTheirStep) {
  const std::vector<Failure> cases = {
      {"wrong password with a backup", [](Arrange &s) { s.current = "not it"; },
       "Your current password is not right.", std::nullopt, "GET /api/v1/keys/identity"},
      {"wrong password without a backup or a list",
       [](Arrange &s) {
         s.current = "not it";
         s.backup = false;
         s.sealed_list = false;
       },
       "Wrong password.", 401, "POST /api/v1/me/password"},
      {"wrong password without a backup, with a list",
       [](Arrange &s) {
         s.current = "not it";
         s.backup = false;
       },
       "ciphertext does not open", std::nullopt, "GET /api/v1/me"},
      {"list damaged",
       [](Arrange &s) {
         s.sealed_list = false;
         s.servers = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
       },
       "ciphertext does not open", std::nullopt, "GET /api/v1/me"},
      {"list not base64url",
       [](Arrange &s) {
         s.sealed_list = false;
         s.servers = "not base64!";
       },
       "malformed base64", std::nullopt, "GET /api/v1/me"},
      {"list empty",
       [](Arrange &s) {
         s.sealed_list = false;
         s.servers = "";
       },
       "", std::nullopt, "GET /api/v1/me"},
      {"user record without user", [](Arrange &s) { s.options.me_without_user = true; },
       dwen::core::api::decode_error().message, std::nullopt, "GET /api/v1/me"},
      {"list sealed for another owner", [](Arrange &s) { s.pass_home = false; },
       "ciphertext does not open", std::nullopt, "GET /api/v1/me"},
      {"fewer iterations the second time",
       [](Arrange &s) { s.options.later_iterations = rounds - 1; }, home::text_weaker_prelogin(),
       std::nullopt, "GET /api/v1/auth/prelogin"},
      {"shorter salt the second time",
       [](Arrange &s) { s.options.later_salt = salt_text(8, 0x5a); }, home::text_weaker_prelogin(),
       std::nullopt, "GET /api/v1/auth/prelogin"},
      {"password request refused", [](Arrange &s) { s.options.password_status = 403; },
       "The password could not be changed.", 403, "POST /api/v1/me/password"},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    server.clear_requests();
    start = {};
    Arrange setup;
    one.change(setup);
    if (!setup.pass_home) {
      // The list is sealed for the home record's account; the user record names another.
      start.account = "acct-other";
    }
    prepare(setup);
    auto result = run(home::change_password_task(input(setup)));
    ASSERT_FALSE(result.has_value());
    if (one.message.empty()) {
      EXPECT_NE(result.error().error.message.find("malformed"), std::string::npos)
          << result.error().error.message;
    } else {
      EXPECT_EQ(result.error().error.message, one.message);
    }
    EXPECT_EQ(result.error().error.status, one.status);
    EXPECT_FALSE(result.error().unsaved);
    ASSERT_FALSE(seen().empty());
    EXPECT_EQ(seen().back(), one.last_seen);
    const auto now = fake->account();
    EXPECT_EQ(now.auth, start.auth);
    EXPECT_EQ(now.key_backup, start.key_backup);
    EXPECT_EQ(now.servers, start.servers);
  }
}

// The change whose list PUT fails: the password is changed, the list is still under the old key,
// and what comes back names both keys and the owner.
struct Unstored {
  home::Unsaved unsaved;
  identity::Secrets fresh;
};

// The record the app view keeps after such a change: the new key, and the old one beside it.
vault::Home pending_record(const vault::Home &before, const home::Unsaved &unsaved) {
  vault::Home out = before;
  out.listk = unsaved.list_key;
  out.listk_old = unsaved.old_key;
  return out;
}

const char *two_entries =
    R"([{"id":"srv-a","address":"a.example"},{"id":"srv-b","address":"b.example"}])";

struct PendingChangeTest : PasswordChangeTest {
  Unstored change_without_list() {
    Arrange setup;
    setup.options.list_put_status = 500;
    prepare(setup);
    auto result = run(home::change_password_task(input(setup)));
    EXPECT_FALSE(result.has_value());
    if (result.has_value()) {
      return {};
    }
    EXPECT_EQ(result.error().error.message, home::text_list_not_saved());
    EXPECT_EQ(result.error().error.status, 500);
    EXPECT_EQ(seen(), full_order);
    Unstored out{.unsaved = {}, .fresh = secrets_of(new_password, salt, rounds)};
    EXPECT_EQ(fake->account().auth, out.fresh.auth);
    EXPECT_EQ(fake->account().servers, start.servers);
    EXPECT_TRUE(result.error().unsaved);
    if (result.error().unsaved) {
      out.unsaved = *result.error().unsaved;
    }
    EXPECT_EQ(out.unsaved.owner, "acct-ada");
    EXPECT_EQ(out.unsaved.list_key, key_text(out.fresh.list_key));
    EXPECT_EQ(out.unsaved.old_key, owner.listk);
    fake->set_list_put_status(0);
    server.clear_requests();
    return out;
  }

  // A home sync round that adds srv-b to the list, with the record the writer holds.
  void sync_write(const vault::Home &writer) {
    auto added = run(home::update_home_servers(writer, [](std::vector<home::Listed> entries) {
      entries.push_back(home::Listed{.id = "srv-b", .address = "b.example"});
      return entries;
    }));
    ASSERT_TRUE(added.has_value()) << added.error().message;
  }

  dwen::core::api::ApiCtx ctx() const { return dwen::core::api::connect(server.url(), "tok-1"); }
};

// Home sync goes on writing between the failed PUT and the retry, with either record the app may
// hand it; the retry seals what the server holds then, so the sync write stays and the list
// opens under the new key only.
TEST_F(PendingChangeTest, TheRetrySealsTheListAsTheServerHoldsItThen) {
  struct Case {
    const char *name;
    bool writer_knows_the_change;  // the writer's record is the one kept after the failure
    std::vector<std::string> retry_requests;
  };
  const std::vector<Case> cases = {
      {"writer with the record from before the change",
       false,
       {"GET /api/v1/me/servers", "PUT /api/v1/me/servers"}},
      // That writer already sealed the list under the new key: nothing is left to store.
      {"writer with the record kept after the failure", true, {"GET /api/v1/me/servers"}},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    server.clear_requests();
    start = {};
    const Unstored failed = change_without_list();
    const vault::Home pending = pending_record(owner, failed.unsaved);
    sync_write(one.writer_knows_the_change ? pending : owner);
    // The writer's change is at the server, under one key or the other.
    ASSERT_EQ(run(home::list_home_servers(pending)).value_or(std::vector<home::Listed>{}).size(),
              2u);

    server.clear_requests();
    auto retried = run(home::finish_reseal(ctx(), pending));
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    EXPECT_EQ(seen(), one.retry_requests);
    EXPECT_EQ(stored_list(failed.fresh.list_key), std::string(two_entries));
    EXPECT_FALSE(stored_list(old_secrets.list_key));
    // Done once: a second retry finds the list under the new key and writes nothing.
    server.clear_requests();
    ASSERT_TRUE(run(home::finish_reseal(ctx(), pending)).has_value());
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/me/servers"});
  }
}

// After a restart the keys come from the accounts file; a sign-in with the new password brings a
// record that knows only the new key and keeps the old one from the stored record.
TEST_F(PendingChangeTest, TheRetryWorksFromTheStoredRecordAfterARestart) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "pending-list";
  std::filesystem::remove_all(dir);
  vault::set_config_dir_for_tests(std::optional<std::filesystem::path>(dir));
  struct Case {
    const char *name;
    bool signed_in_again;
  };
  for (const Case one : {Case{"the stored record", false}, Case{"a fresh sign-in", true}}) {
    SCOPED_TRACE(one.name);
    server.clear_requests();
    start = {};
    const Unstored failed = change_without_list();
    vault::Accounts accounts;
    accounts.home = pending_record(owner, failed.unsaved);
    ASSERT_TRUE(vault::save_accounts(accounts));
    const std::string file = *store::read_file(dir / "accounts.json");
    EXPECT_NE(file.find(R"("listk_old":")" + owner.listk + "\""), std::string::npos);

    // The program starts again: only what the file holds is known.
    const vault::Accounts loaded = vault::load_accounts();
    ASSERT_TRUE(loaded.home);
    EXPECT_EQ(loaded.home->listk_old, owner.listk);
    vault::Home record = *loaded.home;
    if (one.signed_in_again) {
      vault::Home fresh = owner;
      fresh.token = "tok-1";
      fresh.listk = key_text(failed.fresh.list_key);
      fresh.listk_old.reset();
      home::keep_pending_list_key(loaded.home, fresh);
      EXPECT_EQ(fresh.listk_old, owner.listk);
      record = fresh;
    }
    auto retried =
        run(home::finish_reseal(dwen::core::api::connect(record.server, record.token), record));
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    EXPECT_EQ(stored_list(failed.fresh.list_key), plain_list);
  }
  vault::set_config_dir_for_tests(std::nullopt);
  std::filesystem::remove_all(dir);
}

// A list that is gone or opens under neither key: a clear error, nothing written, and the record
// still holds both keys, so a later retry can still finish the job.
TEST_F(PendingChangeTest, AGoneOrDamagedListGivesAClearErrorAndWritesNothing) {
  struct Case {
    const char *name;
    std::optional<boost::json::value> servers;
    std::string message;
  };
  const Unstored probe = change_without_list();
  const std::vector<Case> cases = {
      {"absent", std::nullopt, home::text_list_gone()},
      {"null", boost::json::value(nullptr), home::text_list_gone()},
      {"damaged", boost::json::value("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
       home::text_list_damaged()},
      {"not base64url", boost::json::value("not base64!"), home::text_list_damaged()},
      {"sealed for another owner",
       boost::json::value(
           home::seal_list_text(old_secrets.list_key, vault::Home{}, codec::as_bytes(plain_list))),
       home::text_list_damaged()},
  };
  const vault::Home pending = pending_record(owner, probe.unsaved);
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    fake->set_servers(one.servers);
    server.clear_requests();
    auto retried = run(home::finish_reseal(ctx(), pending));
    ASSERT_FALSE(retried.has_value());
    EXPECT_EQ(retried.error().message, one.message);
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/me/servers"});
    EXPECT_EQ(fake->account().servers, one.servers);
  }
  // The list comes back under the old key: the same record finishes the job.
  fake->set_servers(start.servers);
  ASSERT_TRUE(run(home::finish_reseal(ctx(), pending)).has_value());
  EXPECT_EQ(stored_list(probe.fresh.list_key), plain_list);
  // The PUT failing again is that request's error, and the list stays as it was.
  fake->set_servers(start.servers);
  fake->set_list_put_status(503);
  auto refused = run(home::finish_reseal(ctx(), pending));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 503);
  EXPECT_EQ(fake->account().servers, start.servers);
}

// A second change while the list still waits: the current password's key does not open it, the
// kept old key does, and the list ends under the newest key.
TEST_F(PendingChangeTest, ASecondChangeOpensTheListWithTheKeptOldKey) {
  const Unstored failed = change_without_list();
  ASSERT_EQ(fake->account().auth, failed.fresh.auth);
  Arrange again;
  again.current = new_password;
  home::ChangeInput in = input(again);
  in.home = pending_record(owner, failed.unsaved);
  in.next = "third password";
  auto result = run(home::change_password_task(std::move(in)));
  ASSERT_TRUE(result.has_value()) << result.error().error.message;
  const auto third = secrets_of("third password", salt, rounds);
  EXPECT_EQ(*result, key_text(third.list_key));
  EXPECT_EQ(stored_list(third.list_key), plain_list);
}

// A list writer that holds the home's list lock when the change reaches the list: the change
// waits for it and re-seals the list as that writer left it.
TEST_F(PasswordChangeTest, WaitsForTheListLockAndKeepsTheWritersChange) {
  prepare({});
  auto ex = run.io().get_executor();
  auto job = [&]() -> asio::awaitable<home::ChangeResult<std::string>> {
    auto held = co_await home::hold_list_lock(owner);
    std::optional<home::ChangeResult<std::string>> out;
    home::ChangeInput in = input({});
    asio::co_spawn(
        ex, home::change_password_task(std::move(in)),
        [&](std::exception_ptr, home::ChangeResult<std::string> r) { out.emplace(std::move(r)); });
    asio::steady_timer timer(ex);
    const auto wait = [&](const std::function<bool()> &done) -> asio::awaitable<bool> {
      for (int i = 0; i < 2000 && !done(); ++i) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
      }
      co_return done();
    };
    const bool reached =
        co_await wait([&] { return body_of("GET", "/api/v1/keys/identity").has_value(); });
    EXPECT_TRUE(reached);
    // The change waits on the lock: it has not read the list.
    EXPECT_FALSE(body_of("GET", "/api/v1/me/servers"));
    // The writer that holds the lock stores its list under the old key.
    std::vector<home::Listed> entries;
    entries.push_back(home::Listed{.id = "srv-a", .address = "a.example"});
    entries.push_back(home::Listed{.id = "srv-b", .address = "b.example"});
    auto saved = co_await home::save_home_servers(owner, std::move(entries));
    EXPECT_TRUE(saved.has_value());
    held.reset();
    co_await wait([&] { return out.has_value(); });
    co_return std::move(*out);
  };
  auto result = run(job());
  ASSERT_TRUE(result.has_value()) << result.error().error.message;
  EXPECT_EQ(stored_list(secrets_of(new_password, salt, rounds).list_key),
            std::string(
                R"([{"id":"srv-a","address":"a.example"},{"id":"srv-b","address":"b.example"}])"));
}

}  // namespace
