// The sign-in view's "Join as {handle}" against a hostile server in the middle: X describes itself
// with the id of Y, a server this person already uses, and passes everything on to Y, so that a
// proof for Y would sign X in at Y as the person. The view refuses X before anything is signed.
#include "sign_in/sign_in.hpp"

#include "shell/server_names.hpp"

#include "dwen/core/home/home.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/testing/fake_home.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/run.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dwen::sign_in {
namespace {

namespace codec = proto::codec;
namespace home = core::home;
namespace vault = core::vault;
using dwen::testing::FakeHome;
using dwen::testing::FakeServer;
using dwen::testing::LoggedRequest;
using dwen::testing::wait_until;

FakeHome::Options options_for(std::string name, bool is_home = false) {
  FakeHome::Options out;
  out.info.name = name;
  out.info.id = codec::key_id(codec::as_bytes(name));
  if (is_home) {
    out.info.home_domain = name;
  }
  return out;
}

// A fake and the server that serves it; the server (and its thread) goes first.
struct Peer {
  explicit Peer(FakeHome::Options options) : fake(std::move(options)) { fake.attach(server); }
  std::string id() const { return fake.options().info.id; }
  std::string url() const { return server.url(); }
  FakeHome fake;
  FakeServer server;
};

// The server in the middle: every request it gets goes to Y's state as it is, and Y's answer
// comes back as X's (its description, its challenge, its answer to the proof).
struct Relay {
  explicit Relay(Peer &target) {
    server.set_handler(
        [&target](const LoggedRequest &request) { return target.fake.handle(request); });
  }
  std::string url() const { return server.url(); }
  FakeServer server;
};

struct JoinThroughRelay : ::testing::Test {
  dwen::testing::Runner run;
  Peer home_peer{options_for("home.test", true)};
  Peer y{options_for("fern")};
  Relay x{y};
  vault::Home account;

  void SetUp() override {
    vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
    y.fake.trust(home_peer.fake);
    home_peer.fake.dwen().add_user("ann@home.test", "correct horse", "Ann");
    auto in =
        run(core::session::sign_in(home_peer.url(), "ann@home.test", "correct horse", "laptop"));
    ASSERT_TRUE(in) << in.error().message;
    ASSERT_TRUE(in->home.has_value());
    account = *in->home;
  }
  void TearDown() override { vault::set_config_dir_for_tests(std::nullopt); }

  // The server the view found at X's address: what X's description says, Y's id included.
  core::records::ServerInfo described() const {
    core::records::ServerInfo info;
    info.name = "Fern";
    info.id = y.id();
    info.registration = "closed";
    info.accounts_from = core::records::AccountsFrom{"any", {}};
    return info;
  }
};

TEST_F(JoinThroughRelay, AServerThatClaimsTheIdOfOneInUseIsNotJoined) {
  const std::string refusal = "This server says it is Fern, which you already use at " +
                              server_names::server_address_label(y.url()) + ".";
  struct Case {
    const char *what;
    std::vector<Known> rail;             // the stored sessions
    std::vector<home::Listed> listed;    // the home's list of servers
    std::optional<std::string> refused;  // none: the join goes through
  };
  const Case cases[] = {
      {"Y is in the rail", {{y.url(), y.id(), {}}}, {}, refusal},
      {"Y is on the home's list, joined on another device", {}, {{y.id(), y.url()}}, refusal},
      // Nothing to hold X's claim against: the relay is Y for all this device can tell.
      {"Y is used nowhere yet", {}, {}, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(run(home::save_home_servers(account, c.listed)));
    const std::size_t joins_before = y.fake.joins().size();
    x.server.clear_requests();
    Context context{[this] { return std::optional<vault::Home>(account); },
                    [] { return std::vector<std::string>{}; }, [rail = c.rail] { return rail; }};
    auto view = std::make_unique<SignIn>(std::nullopt, std::nullopt, true, context);
    view->act(action::Found{std::nullopt, x.url(), described()});
    ASSERT_TRUE(shows_join_offer(view->state()));
    bool signed_in = false;
    view->handlers().signed_in = [&](SignedInEvent) { signed_in = true; };
    view->act(action::Join{});
    ASSERT_TRUE(wait_until([&] { return !view->state().busy; }));
    EXPECT_EQ(view->state().error, c.refused);
    EXPECT_EQ(signed_in, !c.refused);
    if (c.refused) {
      // No proof was made: Y saw no answer, and X was not even asked for a challenge.
      EXPECT_EQ(y.fake.joins().size(), joins_before);
      EXPECT_TRUE(x.server.requests("GET", "/api/v1/auth/passport").empty());
      EXPECT_TRUE(x.server.requests("POST", "/api/v1/auth/passport").empty());
    } else {
      EXPECT_EQ(y.fake.joins().size(), joins_before + 1);
    }
  }
}

}  // namespace
}  // namespace dwen::sign_in
