// Punching through a rendezvous peer, and the diagnostic lines it writes.
#include <filesystem>
#include <future>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "dwen/core/reach/link.hpp"
#include "dwen/core/reach/tunnels.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/testing/fake_connect.hpp"
#include "dwen/testing/quic_peer.hpp"
#include "dwen/testing/rendezvous.hpp"

namespace {

namespace asio = boost::asio;
namespace reach = dwen::core::reach;
namespace control = dwen::proto::control;
namespace codec = dwen::proto::codec;
using dwen::testing::HttpAnswer;
using dwen::testing::HttpExchange;
using dwen::testing::RendezvousReply;

// Fixture that runs a real punch between local peers. A FakeConnect serves the well-known
// document, a rendezvous peer answers whatever reply_ returns, and server_ is the echoing QUIC
// peer that a granted punch should reach. The constructor opens one tunnel through the Connect,
// and punch() reuses it for each case. reply_ and well_known_ are read when a request arrives, so
// a test picks the next outcome by assigning them between punches.
class PunchTest : public ::testing::Test {
 protected:
  PunchTest() {
    dir_ = std::filesystem::temp_directory_path() / ("dwen-punch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    setenv("DWEN_CONNECT_ROOTS", ca_.write_pem_file(dir_.string()).c_str(), 1);
    // Turns the diagnostic lines on for the fixture. The second test unsets the variable midway to
    // see them stop.
    setenv("DWEN_DEBUG", "", 1);
    key_ = dwen::testing::self_signed();
    server_ =
        std::make_unique<dwen::testing::QuicPeer>(key_, "dwen/1", dwen::testing::echo_handler());
    log_ = std::make_shared<dwen::testing::RendezvousLog>();
    // The handler looks reply_ up through this at each message instead of copying it. A test must
    // assign reply_ before the rendezvous is asked, because calling an empty std::function throws.
    rendezvous_ = std::make_unique<dwen::testing::QuicPeer>(
        ca_.issue(), "dwen-punch/1",
        dwen::testing::rendezvous_handler(log_,
                                          [this](const control::Message &m) { return reply_(m); }));
    // The port is served with status 404, and the "go" case still links, so a punch takes the port
    // from the body whatever the status says.
    well_known_ = {404, "{\"quic_port\":" + std::to_string(rendezvous_->port()) + "}"};
    connect_ = std::make_unique<dwen::testing::FakeConnect>(ca_, [this](const HttpExchange &ex) {
      return ex.target == "/.well-known/dwen" ? well_known_ : HttpAnswer{404, "{}"};
    });
    reach::Via via;
    via.connect = connect_->host();
    // A fresh id for each fixture keeps the lookup by address below from finding a tunnel that an
    // earlier test in the same process opened.
    std::array<std::uint8_t, 8> seed{};
    std::random_device random;
    for (auto &b : seed) {
      b = static_cast<std::uint8_t>(random());
    }
    via.id = codec::key_id(seed);
    via.key = key_.key_text;
    EXPECT_TRUE(reach::open_tunnel(via).has_value());
    tunnel_ = reach::find_tunnel(reach::server_address(via))->tunnel;
  }
  ~PunchTest() override {
    unsetenv("DWEN_DEBUG");
    std::filesystem::remove_all(dir_);
  }

  // Runs one punch; gives whether it made a link and the diagnostic lines.
  std::pair<bool, std::string> punch(const std::string &ticket) {
    std::promise<bool> done;
    // Capturing starts before the coroutine is spawned, so no line can slip past it. It is read
    // only once the future is ready, which means the diagnostic has to be written before the punch
    // completes.
    testing::internal::CaptureStderr();
    asio::co_spawn(tunnel_->executor(), reach::punch_through(tunnel_, connect_->host(), ticket),
                   [&](std::exception_ptr e, reach::Link link) {
                     // An exception, a null link and a link that is no longer live all count as
                     // not linked. The order of the tests keeps a null link from being
                     // dereferenced.
                     done.set_value(!e && link && link->live());
                   });
    // Blocking here also keeps done alive, since the completion handler holds it by reference.
    bool linked = done.get_future().get();
    return {linked, testing::internal::GetCapturedStderr()};
  }

  // Members are destroyed in reverse order, so connect_ goes before well_known_ and rendezvous_
  // before reply_, the members their handlers read.
  dwen::testing::CertAuthority ca_;
  std::filesystem::path dir_;
  dwen::testing::TestCert key_;
  std::unique_ptr<dwen::testing::QuicPeer> server_;
  std::shared_ptr<dwen::testing::RendezvousLog> log_;
  std::function<RendezvousReply(const control::Message &)> reply_;
  std::unique_ptr<dwen::testing::QuicPeer> rendezvous_;
  HttpAnswer well_known_;
  std::unique_ptr<dwen::testing::FakeConnect> connect_;
  std::shared_ptr<reach::Tunnel> tunnel_;
};

TEST_F(PunchTest, OutcomesAndTheirLines) {
  const std::string via = connect_->host();
  std::vector<std::uint8_t> too_large = {0x00, 0x01, 0x00, 0x01};
  struct Case {
    std::string name;
    RendezvousReply reply;
    bool linked;
    std::string line;
  };
  // The line quotes an error with its inner quotes escaped, so busy "now" appears as "busy
  // \"now\"". Punched is a valid message but not an answer to an ask, and an address without a
  // port is refused before any link is tried.
  std::vector<Case> cases = {
      {"go",
       {control::Message(control::Message::PunchGo{server_->address()}), std::nullopt},
       true,
       "Ok(" + server_->address() + ")"},
      {"error",
       {control::Message(control::Message::Error{"busy \"now\""}), std::nullopt},
       false,
       "Err(\"busy \\\"now\\\"\")"},
      {"out of turn",
       {control::Message(control::Message::Punched{1, true}), std::nullopt},
       false,
       "Err(\"an answer out of turn\")"},
      {"no port",
       {control::Message(control::Message::PunchGo{"127.0.0.1"}), std::nullopt},
       false,
       "Err(\"a malformed address\")"},
      {"too large",
       {std::nullopt, too_large},
       false,
       "Err(\"malformed control message too large\")"},
  };
  for (const auto &c : cases) {
    // The reply is copied into the lambda, so it does not depend on the loop variable.
    reply_ = [r = c.reply](const control::Message &) { return r; };
    auto [linked, lines] = punch("t1");
    EXPECT_EQ(linked, c.linked) << c.name;
    EXPECT_EQ(lines, "dwen-core: punch through " + via + ": " + c.line + "\n") << c.name;
  }
  // The rendezvous handler fills the same log, hence the lock. One ask for each case shows that no
  // punch asked twice, not even after an error.
  std::lock_guard lock(log_->mutex);
  ASSERT_EQ(log_->asks.size(), cases.size());
  const auto *ask = std::get_if<control::Message::PunchAsk>(&log_->asks.front());
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->id, tunnel_->via().id);
  EXPECT_EQ(ask->ticket, "t1");
}

TEST_F(PunchTest, WellKnownWithoutAPortAndNoDiagnosticsWhenUnset) {
  reply_ = [](const control::Message &) { return RendezvousReply{}; };
  // The port must be a JSON integer within 0 to 65535: a string, 4433.0, -1, 65536 and a missing
  // member all end in the same error.
  for (const std::string doc : {"{\"quic_port\":\"4433\"}", "{\"quic_port\":4433.0}",
                                "{\"quic_port\":-1}", "{\"quic_port\":65536}", "{}"}) {
    well_known_ = {200, doc};
    auto [linked, lines] = punch("");
    EXPECT_FALSE(linked);
    EXPECT_EQ(lines, "dwen-core: punch through " + connect_->host() + ": Err(\"no QUIC port\")\n")
        << doc;
  }
  unsetenv("DWEN_DEBUG");
  auto [linked, lines] = punch("");
  EXPECT_FALSE(linked);
  EXPECT_EQ(lines, "");
  // Without a port the rendezvous is never asked, so the log stays empty through all six punches.
  EXPECT_TRUE(log_->asks.empty());
}

TEST(RendezvousHost, PortAndBrackets) {
  struct Case {
    std::string via, host;
  };
  // A port is cut off only when it parses: "c1:+4433" gives "c1", while "c1:65536" is out of range
  // and stays whole. Brackets are dropped with or without a port.
  for (const auto &c : std::vector<Case>{{"c1", "c1"},
                                         {"c1:4433", "c1"},
                                         {"c1:+4433", "c1"},
                                         {"c1:", "c1:"},
                                         {"c1:x1", "c1:x1"},
                                         {"c1:65536", "c1:65536"},
                                         {"[2001:db8::1]:4433", "2001:db8::1"},
                                         {"[2001:db8::1]", "2001:db8::1"}}) {
    EXPECT_EQ(reach::rendezvous_host(c.via), c.host) << c.via;
  }
}

}  // namespace
