// Resolving typed addresses, invite links and names through a fake Connect, with the server
// behind a QUIC peer that serves the fake Dwen server over its streams.
#include <filesystem>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "dwen/core/reach/resolve.hpp"
#include "dwen/core/reach/tunnels.hpp"
#include "dwen/i18n/time.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/record.hpp"
#include "dwen/testing/fake_connect.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/quic_peer.hpp"

namespace {

namespace asio = boost::asio;
namespace reach = dwen::core::reach;
namespace codec = dwen::proto::codec;
namespace record = dwen::proto::record;
namespace admit = dwen::proto::admit;
using dwen::testing::HttpAnswer;
using dwen::testing::HttpExchange;

// Runs a coroutine to its end on the calling thread. io.run() returns once no work is left, by
// which time the handler has filled the promise; get() then gives the value or rethrows the
// coroutine's exception. The handler holds done by reference, which is fine because done outlives
// the run.
template <class T> T run(asio::awaitable<T> job) {
  asio::io_context io;
  std::promise<T> done;
  asio::co_spawn(io, std::move(job), [&](std::exception_ptr e, T v) {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value(std::move(v));
    }
  });
  io.run();
  return done.get_future().get();
}

TEST(InviteLinks, ParseTable) {
  const std::string id = "abcdefghijklmnopqrstuvwxy1";  // 26 characters, "1" is not base32
  const std::string good = "aaaaaaaaaaaaaaaaaaaaaaaaaa";
  struct Case {
    std::string origin, path;
    std::optional<std::string> query;
    std::optional<reach::InviteLink> expect;
  };
  // The third member of an InviteLink tells an id (true) from a name (false). The "/s/" prefix
  // demands a well-formed id of 26 base32 characters and does not fall back to a name. Of repeated
  // k parameters the first wins, so "x=1&k=abc&k=def" gives "abc", and the parameter is
  // case-sensitive, so "K=abc" gives no secret. Only https origins pass, and the port stays part
  // of the host.
  std::vector<Case> cases = {
      {"https://c.example", "/s/" + good, std::nullopt,
       reach::InviteLink{"c.example", good, true, std::nullopt}},
      {"https://c.example/", "moss-garden", "x=1&k=abc&k=def",
       reach::InviteLink{"c.example", "moss-garden", false, "abc"}},
      {"https://c.example:8443", "moss",
       "k=", reach::InviteLink{"c.example:8443", "moss", false, ""}},
      {"https://c.example", "moss", "K=abc",
       reach::InviteLink{"c.example", "moss", false, std::nullopt}},
      {"https://c.example", "/s/" + good.substr(1), std::nullopt, std::nullopt},  // 25 characters
      {"https://c.example", "/s/" + id, std::nullopt, std::nullopt},
      {"http://c.example", "moss", std::nullopt, std::nullopt},
      {"https://c.example", "", std::nullopt, std::nullopt},
      {"https://c.example", "no_underscores", std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    // The optional string is turned into an optional view by hand; the view points into c, which
    // outlives the call.
    auto got = reach::parse_invite_link(
        c.origin, c.path, c.query ? std::optional<std::string_view>(*c.query) : std::nullopt);
    EXPECT_EQ(got, c.expect) << c.origin << " " << c.path;
  }
}

TEST(ConnectList, BuiltInFirstOthersKeptInOrder) {
  // The built-in host moves to the front and its later copy is dropped. Other entries are left as
  // they are, repeats included, so the two "b.example" both remain.
  const std::string builtin(reach::builtin_connect());
  EXPECT_EQ(reach::connect_list({"b.example", builtin, "b.example", ""}),
            (std::vector<std::string>{builtin, "b.example", "b.example", ""}));
  EXPECT_EQ(reach::connect_list({}), (std::vector<std::string>{builtin}));
  struct Case {
    std::string host;
    bool ok;
  };
  // A Connect host is a bare host with an optional port. Brackets must hold an IPv6 address, the
  // port must fit in 16 bits (99999 does not), and a path, user part or query is refused because
  // the host is later put into a URL.
  for (const auto &c : std::vector<Case>{{"c.example", true},
                                         {"c.example:8443", true},
                                         {"127.0.0.1:443", true},
                                         {"[2001:db8::1]:4433", true},
                                         {"[2001:db8::1]", true},
                                         {"[nonsense]:1", false},
                                         {"c.example/evil", false},
                                         {"user@c.example", false},
                                         {"c.example:99999", false},
                                         {"c.example?x", false},
                                         {"", false}}) {
    EXPECT_EQ(reach::is_connect_host(c.host), c.ok) << c.host;
  }
}

// A server with its key, its signed record and a QUIC peer serving the fake Dwen server; and a
// Connect that lists it.
class ResolveTest : public ::testing::Test {
 protected:
  // Builds the chain from the inside out: the fake Dwen server on http_, the QUIC peer that
  // forwards streams to its port, then the Connect that lists it. id_ must be set before
  // signed_record() uses it, and both before the Connect can serve them.
  ResolveTest() {
    dir_ = std::filesystem::temp_directory_path() / ("dwen-resolve-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    setenv("DWEN_CONNECT_ROOTS", ca_.write_pem_file(dir_.string()).c_str(), 1);
    dwen::testing::FakeDwen::Info info;
    info.name = "Moss Garden";
    info.id = "moss-id";
    dwen_ = std::make_unique<dwen::testing::FakeDwen>(info);
    dwen_->attach(http_);
    key_ = dwen::testing::self_signed();
    peer_ = std::make_unique<dwen::testing::QuicPeer>(key_, "dwen/1",
                                                      dwen::testing::forward_handler(http_.port()));
    // The id comes from the server's public key, so a record's id can be checked against its key.
    id_ = codec::key_id(key_.spki_der);
    record_ = signed_record(id_);
    connect_ = std::make_unique<dwen::testing::FakeConnect>(
        ca_, [this](const HttpExchange &ex) { return answer(ex); });
  }
  ~ResolveTest() override { std::filesystem::remove_all(dir_); }

  // Gives the JSON of a record signed with the server's own key. It is issued 60 seconds in the
  // past, so a negative valid_seconds still makes a record that ends after it began: -30 expires
  // 30 seconds ago and fails for its age alone.
  std::string signed_record(const std::string &id, int valid_seconds = 3600) {
    record::Body body;
    body.v = 1;
    body.id = id;
    body.key = key_.key_text;
    body.seq = 1;
    const auto now = dwen::i18n::now();
    body.issued_at = dwen::i18n::format_rfc3339(now - std::chrono::seconds(60));
    body.expires_at = dwen::i18n::format_rfc3339(now + std::chrono::seconds(valid_seconds));
    body.name = "Moss Garden";
    auto priv = codec::decode_private_key(key_.key_pkcs8);
    return dwen::proto::json::write(record::sign_record(*priv, body));
  }

  // Plays the Connect for every request. It reads id_, record_ and peer_ at the time of the
  // request, so a test can swap record_ and the next lookup sees the new one. A third member of
  // true in an answer cuts the body short, and unmatched targets get a 404.
  HttpAnswer answer(const HttpExchange &ex) {
    if (ex.target == "/.well-known/dwen") {
      return {200, "{\"kind\":\"connect\",\"version\":1,\"sign_ups\":false}"};
    }
    if (ex.target == "/v1/names/moss") {
      return {200, "{\"id\":\"" + id_ + "\"}"};
    }
    // Valid JSON with an id of the wrong type, which has to read as an unreadable answer, not as
    // an unknown name.
    if (ex.target == "/v1/names/numbered") {
      return {200, "{\"id\":17}"};
    }
    if (ex.target == "/v1/names/cut") {
      return {200, "{\"id\":\"" + id_ + "\"}", true};  // the body stops short
    }
    // A well-formed id whose record arrives cut. The expected error is the unreadable answer, not
    // a record that fails its check, though record_ names another id.
    if (ex.target == "/v1/servers/" + std::string(26, 'd')) {
      return {200, record_, true};
    }
    if (ex.target == "/v1/servers/" + std::string(26, 'e')) {
      return {404, "{}", true};  // the status alone decides
    }
    if (ex.target == "/v1/names/pathy") {
      return {200, "{\"id\":\"../../v1/servers/x/admit\"}"};  // would go into a URL
    }
    if (ex.target == "/v1/servers/" + id_) {
      return {200, record_};
    }
    // Admission is answered per request because sealing takes the request's body. The only route
    // offered is the address of peer_, which is what leads the client to the QUIC peer.
    if (ex.target == "/v1/servers/" + id_ + "/admit") {
      admit::Answer a{{admit::Route::Quic{peer_->address()}}, 0, std::nullopt};
      return {200, dwen::testing::seal_admission_answer(key_, ex.body, a)};
    }
    return {404, "{}"};
  }

  // The order matters at teardown, which runs from the bottom up: connect_ stops before the
  // record, id and peer its handler reads, and peer_ before the http_ server it forwards to.
  dwen::testing::CertAuthority ca_;
  std::filesystem::path dir_;
  dwen::testing::FakeServer http_;
  std::unique_ptr<dwen::testing::FakeDwen> dwen_;
  dwen::testing::TestCert key_;
  std::unique_ptr<dwen::testing::QuicPeer> peer_;
  std::string id_;
  std::string record_;
  std::unique_ptr<dwen::testing::FakeConnect> connect_;
};

TEST_F(ResolveTest, NameThroughTheConnectListGivesTheIdFormAndReachesTheServer) {
  // The first Connect cannot be reached, the second does not know the name: both are skipped.
  dwen::testing::FakeConnect other(ca_, [](const HttpExchange &) { return HttpAnswer{404, "{}"}; });
  // The spaces around the typed name are trimmed before the lookup.
  auto got = run(reach::reach_input("  moss  ", {"127.0.0.1:1", other.host(), connect_->host()}));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // The address holds the id, not the typed name, and the same string finds the tunnel below.
  EXPECT_EQ(got->address, "https://" + connect_->host() + "/s/" + id_);
  // The description came from the fake Dwen server, through the tunnel and the QUIC link.
  EXPECT_EQ(got->info.name, "Moss Garden");
  EXPECT_EQ(got->info.id, "moss-id");
  // One connection in total: fetching the description does not open a second one.
  EXPECT_EQ(peer_->connections(), 1);
  auto found = reach::find_tunnel(got->address);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->tunnel->via().key, key_.key_text);
  // A plain name carries no secret, so the tunnel has no invite to present.
  EXPECT_FALSE(found->tunnel->via().invite.has_value());
}

TEST_F(ResolveTest, InviteLinkCarriesItsSecretIntoTheTunnel) {
  auto got =
      run(reach::reach_input("https://" + connect_->host() + "/s/" + id_ + "?k=c2VjcmV0", {}));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  auto found = reach::find_tunnel(got->address);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->tunnel->via().invite, std::optional<std::string>("c2VjcmV0"));
  auto admits = connect_->requests();
  // The Connect sees several requests for one link, so the admission is picked out by the end of
  // its target.
  auto it = std::find_if(admits.begin(), admits.end(),
                         [](auto &r) { return r.target.ends_with("/admit"); });
  ASSERT_NE(it, admits.end());
  // The secret must also change what is asked: the admission request names the invite as its
  // ground.
  EXPECT_NE(it->body.find("\"by\":\"invite\""), std::string::npos);
}

TEST_F(ResolveTest, Failures) {
  const std::string host = connect_->host();
  struct Case {
    std::string typed;
    std::vector<std::string> connects;
    std::string text;
  };
  // The same 404 is worded by what was typed: a bare name blames the whole list, a name in a link
  // blames that host, and an id is simply not listed. With no Connects to ask, a bare name ends
  // like one that none of them knows. An id of the wrong type, one that holds a path, and a cut
  // body all count as unreadable answers. A link with only a host is refused for its form.
  std::vector<Case> cases = {
      {"moss", {}, "None of your Dwen Connects lists a server called moss."},
      {"unknown", {host}, "None of your Dwen Connects lists a server called unknown."},
      {"https://" + host + "/numbered", {}, host + " gave an answer this app cannot read."},
      {"https://" + host + "/pathy", {}, host + " gave an answer this app cannot read."},
      {"https://" + host + "/cut", {}, host + " gave an answer this app cannot read."},
      {"https://" + host + "/s/" + std::string(26, 'd'),
       {},
       host + " gave an answer this app cannot read."},
      {"https://" + host + "/s/" + std::string(26, 'e'), {}, host + " does not list that server."},
      {"https://" + host + "/unknown", {}, "No server goes by unknown on " + host + "."},
      {"https://" + host + "/s/" + std::string(26, 'b'), {}, host + " does not list that server."},
      {"https://" + host,
       {},
       "That is not an invite link: it should end in a server's name, or /s/ and its id."},
  };
  for (const auto &c : cases) {
    auto got = run(reach::reach_input(c.typed, c.connects));
    ASSERT_FALSE(got.has_value()) << c.typed;
    EXPECT_EQ(got.error().message, c.text) << c.typed;
    // These errors carry no HTTP status, even where a 404 was behind them.
    EXPECT_FALSE(got.error().status.has_value());
  }
  // A record for another server, or an expired one, is not trusted and opens no tunnel.
  for (auto bad : {signed_record(std::string(26, 'c')), signed_record(id_, -30)}) {
    // Changes what answer() serves for id_ from the next request on. The first record is signed by
    // the right key but names another id; the second names the right id but has expired.
    record_ = bad;
    // Calls the resolver directly, with the path lacking its leading slash, and its error is the
    // plain text itself.
    auto got = run(reach::resolve_invite("https://" + host, "s/" + id_, std::nullopt));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "The server's record does not check out, so it cannot be trusted.");
  }
}

}  // namespace
