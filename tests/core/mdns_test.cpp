// The mDNS querier: its parser, and a search against a responder on multicast inside a private
// network namespace of a child process (so the test neither needs nor disturbs a real network).
#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "dwen/core/reach/mdns.hpp"
#include "dwen/core/reach/tunnels.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/testing/fake_connect.hpp"
#include "dwen/testing/mdns_responder.hpp"
#include "dwen/testing/quic_peer.hpp"

namespace {

namespace mdns = dwen::core::reach::mdns;
using dwen::testing::MdnsService;
using Clock = std::chrono::steady_clock;

// One search on an io_context of its own.
std::vector<boost::asio::ip::udp::endpoint> browse_now(const std::string &id,
                                                       std::chrono::milliseconds limit) {
  boost::asio::io_context io;
  std::vector<boost::asio::ip::udp::endpoint> found;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { found = co_await mdns::browse(id, limit); },
      boost::asio::detached);
  io.run();
  return found;
}

TEST(MdnsCache, SplitAnswersGoodbyesAndLifetimes) {
  namespace t = dwen::testing;
  const MdnsService moss{"moss", "moss-host", 4433, {"id=abc"}, {"10.1.2.3"}, {}};
  const auto now = Clock::now();
  mdns::Cache cache;
  auto add = [&](const std::vector<std::uint8_t> &packet, Clock::time_point at) {
    auto records = mdns::parse_message(packet);
    ASSERT_TRUE(records.has_value());
    cache.add(*records, at);
  };
  // The pointer alone names the instance and nothing more.
  add(t::mdns_packet({moss}, t::kPtr), now);
  auto services = mdns::services_of(cache.records(now), mdns::service_type);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_TRUE(services[0].target.empty());
  EXPECT_FALSE(services[0].txt_known);
  // SRV and TXT, then the address, each in a packet of its own: together, the whole service.
  add(t::mdns_packet({moss}, t::kSrv | t::kTxt), now);
  add(t::mdns_packet({moss}, t::kAddresses), now);
  add(t::mdns_packet({moss}, t::kPtr), now);  // heard again: still one record
  services = mdns::services_of(cache.records(now), mdns::service_type);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].port, 4433);
  EXPECT_EQ(services[0].property("id"), std::optional<std::string>("abc"));
  ASSERT_EQ(services[0].v4.size(), 1u);
  EXPECT_EQ(services[0].v4[0].to_string(), "10.1.2.3");
  EXPECT_EQ(cache.records(now).size(), 4u);
  // Records live for their TTL (120 s here).
  EXPECT_TRUE(cache.records(now + std::chrono::seconds(121)).empty());
  // A goodbye (TTL 0) takes the pointer away at once: the service is gone.
  add(t::mdns_packet({moss}, t::kPtr, 0), now);
  EXPECT_TRUE(mdns::services_of(cache.records(now), mdns::service_type).empty());
}

TEST(MdnsParse, QuestionsOfAQuery) {
  auto query = mdns::make_query({{"a._dwen._udp.local.", mdns::type_srv},
                                 {"a._dwen._udp.local.", mdns::type_txt},
                                 {"host.local.", mdns::type_a}});
  auto questions = mdns::parse_questions(query);
  ASSERT_TRUE(questions.has_value());
  ASSERT_EQ(questions->size(), 3u);
  EXPECT_EQ((*questions)[0].name, "a._dwen._udp.local.");
  EXPECT_EQ((*questions)[1].type, mdns::type_txt);
  EXPECT_EQ((*questions)[2].name, "host.local.");
  EXPECT_EQ((*questions)[2].type, mdns::type_a);
  EXPECT_FALSE(
      mdns::parse_questions(std::vector<std::uint8_t>(query.begin(), query.end() - 2)).has_value());
}

TEST(MdnsParse, CompressedResponseReadsBackAsServices) {
  std::vector<MdnsService> services = {
      {"moss", "moss-host", 4433, {"id=abc", "flag"}, {"10.1.2.3", "10.1.2.4"}, {"fd00::1"}},
      {"fern", "fern-host", 9, {"id=def"}, {}, {"fd00::2"}},
  };
  auto packet = dwen::testing::mdns_response(services);
  auto records = mdns::parse_message(packet);
  ASSERT_TRUE(records.has_value());
  auto found = mdns::services_of(*records, mdns::service_type);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].instance, "moss._dwen._udp.local.");
  EXPECT_EQ(found[0].target, "moss-host.local.");
  EXPECT_EQ(found[0].port, 4433);
  EXPECT_EQ(found[0].property("id"), std::optional<std::string>("abc"));
  EXPECT_EQ(found[0].property("flag"), std::optional<std::string>(""));
  ASSERT_EQ(found[0].v4.size(), 2u);
  EXPECT_EQ(found[0].v4[1].to_string(), "10.1.2.4");
  EXPECT_EQ(found[1].v4.size(), 0u);
  EXPECT_EQ(found[1].v6.size(), 1u);
}

TEST(MdnsParse, HostilePacketsAreRefused) {
  auto good = dwen::testing::mdns_response({{"moss", "h", 1, {"id=a"}, {"10.0.0.1"}, {}}});
  std::vector<std::vector<std::uint8_t>> bad;
  bad.push_back({0, 0, 0x84, 0});                                          // shorter than a header
  bad.push_back(std::vector<std::uint8_t>(good.begin(), good.end() - 3));  // cut inside a record
  // A name that points at itself.
  bad.push_back({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0});
  for (const auto &p : bad) {
    EXPECT_FALSE(mdns::parse_message(p).has_value());
  }
}

// Runs `body` in a child process inside a new user and network namespace whose loopback carries
// multicast; gives the child's exit status (0 for success), or -1 when namespaces are not
// available here.
int in_private_network(const std::function<int()> &body, const std::string &extra_setup = "") {
  pid_t pid = fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      _exit(77);
    }
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    const std::string setup =
        "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo" +
        (extra_setup.empty() ? "" : " && " + extra_setup);
    if (std::system(setup.c_str()) != 0) {
      _exit(77);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) {
    return 99;
  }
  return WEXITSTATUS(status) == 77 ? -1 : WEXITSTATUS(status);
}

TEST(MdnsBrowse, FindsTheMatchingServiceOnMulticast) {
  const int status = in_private_network([] {
    dwen::testing::MdnsResponder responder({
        {"other", "other-host", 1111, {"id=SERVER"}, {"127.0.0.9"}, {}},  // another id (case)
        {"v6only", "v6-host", 2222, {"id=server"}, {}, {"::1"}},          // no IPv4 address
        {"right", "right-host", 4433, {"id=server"}, {"127.0.0.1", "127.0.0.2"}, {}},
    });
    auto found = browse_now("server", std::chrono::seconds(3));
    if (found.size() != 2 || found[0].port() != 4433 ||
        found[0].address().to_string() != "127.0.0.1") {
      return 1;
    }
    // Nothing answers for another server: empty once the limit has passed.
    if (!browse_now("nobody", std::chrono::milliseconds(1500)).empty()) {
      return 2;
    }
    return responder.queries() >= 2 ? 0 : 3;
  });
  if (status == -1) {
    GTEST_SKIP() << "no user and network namespaces here";
  }
  EXPECT_EQ(status, 0);
}

TEST(MdnsBrowse, FollowsUpAnAnswerSplitOverSeveralPackets) {
  const int status = in_private_network([] {
    // Pointers first, then SRV and TXT, then addresses, each only when asked; a service that
    // went away says goodbye before the live one is named.
    dwen::testing::MdnsResponderOptions options;
    options.split = true;
    options.withdrawn = {{"stale", "stale-host", 7, {"id=server"}, {"127.0.0.7"}, {}}};
    dwen::testing::MdnsResponder responder(
        {{"other", "other-host", 1111, {"id=another"}, {"127.0.0.9"}, {}},
         {"right", "right-host", 4433, {"id=server"}, {"127.0.0.1"}, {}}},
        5353, options);
    auto found = browse_now("server", std::chrono::seconds(4));
    if (found.size() != 1) {
      return 1;
    }
    return found[0].port() == 4433 && found[0].address().to_string() == "127.0.0.1" ? 0 : 2;
  });
  if (status == -1) {
    GTEST_SKIP() << "no user and network namespaces here";
  }
  EXPECT_EQ(status, 0);
}

TEST(MdnsBrowse, EveryMulticastInterfaceIsJoined) {
  // The responder listens and answers on one interface that is not the default route's.
  const int status = in_private_network(
      [] {
        dwen::testing::MdnsResponderOptions options;
        options.interface_address = "10.9.0.1";
        dwen::testing::MdnsResponder responder(
            {{"right", "right-host", 4433, {"id=server"}, {"10.9.0.1"}, {}}}, 5353, options);
        auto found = browse_now("server", std::chrono::seconds(3));
        return found.size() == 1 && found[0].address().to_string() == "10.9.0.1" ? 0 : 1;
      },
      "ip link add v0 type veth peer name v1 && ip addr add 10.9.0.1/24 dev v0 && "
      "ip addr add 10.9.0.2/24 dev v1 && ip link set v0 up && ip link set v1 up");
  if (status == -1) {
    GTEST_SKIP() << "no user and network namespaces or veth links here";
  }
  EXPECT_EQ(status, 0);
}

TEST(MdnsBrowse, ACancelledSearchEndsAtOnce) {
  const int status = in_private_network([] {
    namespace asio = boost::asio;
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    bool timer_won = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          asio::steady_timer soon(io, std::chrono::milliseconds(50));
          auto got = co_await (mdns::browse("nobody", std::chrono::seconds(30)) ||
                               soon.async_wait(asio::use_awaitable));
          timer_won = got.index() == 1;
        },
        asio::detached);
    const auto start = Clock::now();
    io.run();
    // A search that ignored the cancellation would run its full 30 s.
    return timer_won && Clock::now() - start < std::chrono::seconds(15) ? 0 : 1;
  });
  if (status == -1) {
    GTEST_SKIP() << "no user and network namespaces here";
  }
  EXPECT_EQ(status, 0);
}

TEST(MdnsBrowse, RefusedAdmissionStillLinksToTheNearbyServer) {
  // Everything runs in the child: the network runtime is made there, after the fork.
  const int status = in_private_network([] {
    namespace asio = boost::asio;
    dwen::testing::CertAuthority ca;
    const std::string dir = "/tmp/dwen-mdns-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    const std::string roots = ca.write_pem_file(dir);
    setenv("DWEN_CONNECT_ROOTS", roots.c_str(), 1);
    auto key = dwen::testing::self_signed();
    dwen::testing::QuicPeer server(key, "dwen/1", dwen::testing::echo_handler());
    dwen::testing::FakeConnect connect(ca, [](const dwen::testing::HttpExchange &) {
      return dwen::testing::HttpAnswer{403, "{\"error\":\"Not you.\"}"};
    });
    const std::string id = dwen::proto::codec::key_id(key.spki_der);
    dwen::testing::MdnsResponder responder(
        {{"moss", "moss-host", server.port(), {"id=" + id}, {"127.0.0.1"}, {}}});
    dwen::core::reach::Via via;
    via.connect = connect.host();
    via.id = id;
    via.key = key.key_text;
    via.invite = "aW52aXRl";
    auto base = dwen::core::reach::open_tunnel(via);
    if (!base) {
      return 1;
    }
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"),
               static_cast<std::uint16_t>(std::stoi(base->substr(base->rfind(':') + 1)))});
    // The tunnel carries only requests addressed to itself.
    const std::string request =
        "GET / HTTP/1.1\r\nHost: " + base->substr(std::string("http://").size()) + "\r\n\r\nnear";
    asio::write(s, asio::buffer(request));
    s.shutdown(asio::ip::tcp::socket::shutdown_send);
    std::string got;
    boost::system::error_code ec;
    std::array<char, 256> buf{};
    for (;;) {
      auto n = s.read_some(asio::buffer(buf), ec);
      if (ec) {
        break;
      }
      got.append(buf.data(), n);
    }
    std::remove(roots.c_str());
    ::rmdir(dir.c_str());
    // The refusal text is never shown: the nearby link carried the bytes.
    return got == request && server.connections() == 1 ? 0 : 2;
  });
  if (status == -1) {
    GTEST_SKIP() << "no user and network namespaces here";
  }
  EXPECT_EQ(status, 0);
}

}  // namespace
