// What the client sends through the home, checked by an independent implementation
// (python3-cryptography, home.py beside this file): the join proof of a passport answer and the
// move proof of a move to a new home as the fake servers received them, and the sealed server
// list both ways.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "dwen/core/home/home.hpp"
#include "dwen/core/home/move.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/testing/fake_home.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace bj = boost::json;
namespace codec = dwen::proto::codec;
namespace fs = std::filesystem;
namespace home = dwen::core::home;
namespace session = dwen::core::session;
namespace vault = dwen::core::vault;
using dwen::testing::FakeHome;
using dwen::testing::FakeServer;
using home::Listed;

FakeHome::Options options_for(std::string name, bool is_home) {
  FakeHome::Options out;
  out.info.name = name;
  out.info.id = codec::key_id(codec::as_bytes(name));
  if (is_home) {
    out.info.home_domain = name;
  }
  return out;
}

struct Peer {
  Peer(std::string name, bool is_home) : fake(options_for(std::move(name), is_home)) {
    fake.attach(server);
  }
  std::string id() const { return fake.options().info.id; }
  FakeHome fake;
  FakeServer server;
};

std::string text(const bj::value &value) {
  return std::string(value.as_string());
}

TEST(HomeInterop, PythonChecksTheProofsAndTheListBothWays) {
  vault::set_config_dir_for_tests(std::optional<fs::path>{});
  dwen::testing::Runner run;
  Peer old_home("home.test", true);
  Peer fresh("new.test", true);
  Peer fern("fern", false);
  Peer sorrel("sorrel", false);
  fern.fake.trust(old_home.fake);
  sorrel.fake.trust(fresh.fake);

  const std::int64_t user = old_home.fake.dwen().add_user("ann@home.test", "correct horse", "Ann");
  auto in = run(session::sign_in(old_home.server.url(), "ann@home.test", "correct horse", "pc"));
  ASSERT_TRUE(in && in->home) << (in ? "no home" : in.error().message);
  const vault::Home account = *in->home;

  // A join, as the server received it.
  auto joined =
      run(home::present_passport(account, fern.server.url(), "pc", std::nullopt, fern.id()));
  ASSERT_TRUE(joined) << joined.error().message;
  const auto join = fern.fake.joins().at(0).body;

  // The list the client stores, with a non-ASCII address.
  const std::vector<Listed> entries = {{sorrel.id(), sorrel.server.url()},
                                       {"s-\xc3\xab", "https://f\xc3\xabrn.example"}};
  ASSERT_TRUE(run(home::save_home_servers(account, entries)));
  const std::string stored = old_home.fake.sealed_list(user).value_or("");

  // A move, as the new home and a listed server received it.
  ASSERT_TRUE(run(home::save_home_servers(account, {{sorrel.id(), sorrel.server.url()}})));
  auto moved = run(home::register_at_home(account, fresh.server.url(), "Ann", "ann@new.test",
                                          "battery staple", "pc"));
  ASSERT_TRUE(moved) << moved.error().message;
  ASSERT_EQ(moved->failure, std::nullopt);
  ASSERT_EQ(moved->sessions.size(), 2u);
  const auto upload = fresh.fake.moves().at(0).body;
  const auto move_join = sorrel.fake.joins().at(0).body;

  bj::array listed;
  for (const auto &entry : entries) {
    listed.push_back(bj::array{bj::value(entry.id), bj::value(entry.address)});
  }
  const bj::object request{
      {"signing_key", codec::decode_private_key(account.sign)->public_key().text()},
      {"join", bj::object{{"server_id", fern.id()},
                          {"nonce", join.at("nonce")},
                          {"proof", join.at("proof")}}},
      {"other_server_id", sorrel.id()},
      {"move", bj::object{{"account", account.account},
                          {"handle", moved->home.handle},
                          {"old_handle", account.handle},
                          {"upload_proof", upload.at("moving").at("proof")},
                          {"join_proof", move_join.at("move")}}},
      {"list", bj::object{{"list_key", account.listk},
                          {"owner", account.account},
                          {"sealed", stored},
                          {"entries", std::move(listed)}}},
  };

  std::string pattern = (fs::temp_directory_path() / "dwen-home-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "in.json") << bj::serialize(request);
  const std::string command = std::string("'") + DWEN_PYTHON3 + "' '" + DWEN_INTEROP_DIR +
                              "/home.py' '" + dir.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::stringstream reply;
  reply << std::ifstream(dir / "out.json").rdbuf();
  fs::remove_all(dir);
  const bj::object answer = bj::parse(reply.str()).as_object();

  // Python holds our proofs to the exact bytes, and no others.
  EXPECT_EQ(answer.at("join_verifies"), bj::value(true));
  EXPECT_EQ(answer.at("join_as_text_verifies"), bj::value(false));
  EXPECT_EQ(answer.at("join_other_server_verifies"), bj::value(false));
  EXPECT_EQ(answer.at("move_upload_verifies"), bj::value(true));
  EXPECT_EQ(answer.at("move_join_verifies"), bj::value(true));
  EXPECT_EQ(answer.at("move_old_handle_verifies"), bj::value(false));

  // Python opens our sealed list to its compact form, for this owner only.
  EXPECT_EQ(answer.at("list_is_compact_form"), bj::value(true)) << answer.at("list_opened");
  EXPECT_EQ(answer.at("list_other_owner_opens"), bj::value(false));

  // And we read the list Python sealed, written loosely; one for another owner does not open.
  old_home.fake.set_sealed_list(user, text(answer.at("sealed_here")));
  const auto read = run(home::list_home_servers(account));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (std::vector<Listed>{{"s1", "https://fern.example"},
                                        {"s2", "https://sorrel.example:8443"}}));
  old_home.fake.set_sealed_list(user, text(answer.at("sealed_here_other_owner")));
  const auto other = run(home::list_home_servers(account));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "ciphertext does not open");
  vault::set_config_dir_for_tests(std::nullopt);
}

}  // namespace
