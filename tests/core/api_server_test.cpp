// The request path against the scripted fake server: statuses and their texts, the bytes of the
// requests, transport failures, the URL rules, reply bounds, and the extra roots of TLS.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "dwen/core/api/api.hpp"
#include "dwen/core/api/plain_http.hpp"
#include "dwen/core/session/bootstrap.hpp"
#include "dwen/core/reach/tunnels.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"
#include "dwen/testing/test_ca.hpp"

namespace {

namespace api = dwen::core::api;
namespace asio = boost::asio;
using dwen::testing::FakeServer;
using dwen::testing::Runner;
using dwen::testing::Scripted;

// Sends requests through the API layer to a fake server with scripted replies and checks both
// ends: the result the caller gets and the request as the server recorded it. A typical test sets
// a route, makes a context with connect, lets run drive the call's coroutine to its end, and
// compares. Contexts made from one another share a client, so successive requests can meet on the
// same handle and connection, which several tests rely on. Locale, environment variables and the
// tunnel registry belong to the whole process, so they are set before the context that should see
// them is made.
const std::string reach_text = "Cannot reach the server. Check the address and your connection.";
// Expected when a successful reply cannot be read into its record. It comes without a status,
// although the server did answer 200.
const std::string nonsense_text = "The server's answer did not make sense. Is this a Dwen server?";

// A TCP socket bound to a free port of 127.0.0.1, and that port.
std::pair<int, std::uint16_t> bound_loopback() {
  // The caller owns the descriptor and closes it. The socket is bound but does not listen yet.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the system choose a free one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  // Reads back the port the system chose; it is in network byte order, hence ntohs below.
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
  return {fd, ntohs(address.sin_port)};
}

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port() {
  // The socket never listened, so once it is closed a connection to its port is refused at once
  // instead of running into a time-out.
  const auto [fd, port] = bound_loopback();
  ::close(fd);
  return port;
}

// Builds a reply that need not be JSON. The default type is HTML, as an ordinary web server would
// answer; the header list is replaced as a whole, so Content-Type is its one entry.
Scripted plain(unsigned status, std::string body, std::string type = "text/html") {
  Scripted out;
  out.status = status;
  out.body = std::move(body);
  out.headers = {{"Content-Type", std::move(type)}};
  return out;
}

// GoogleTest makes a new fixture for each test, so the recorded requests and the connection count
// start from zero every time.
struct Api : ::testing::Test {
  Runner run;
  FakeServer server;
};

// ---- Statuses and their texts
// --------------------------------------------------------------------

TEST_F(Api, StatusesGiveTheServersTextOrOneChosenByStatus) {
  struct Case {
    const char *name;
    Scripted reply;
    std::optional<api::ApiError> expected;  // none: success
  };
  // The text is chosen in steps: a usable "error" string from the body, then a fixed sentence for
  // some statuses (401, 404, 429), then the number with its standard phrase, then the number
  // alone. So 409 with {"error":42} has no string and gives "409 Conflict", while 599 and 419 have
  // no phrase and stay bare. An error of blanks alone, a no-break space among them, counts as
  // none, and a second value after the object makes the whole body unusable.
  const std::vector<Case> cases = {
      {"ok", plain(200, "{}", "application/json"), std::nullopt},
      {"no content", plain(204, ""), std::nullopt},
      {"not found with error", Scripted::json(404, R"({"error":"No such channel."})"),
       api::ApiError{"No such channel.", 404}},
      {"not found html", plain(404, "<html>Not Found</html>"),
       api::ApiError{"That is not there, or this is not a Dwen server.", 404}},
      {"server error empty", plain(500, ""),
       api::ApiError{"The server answered 500 Internal Server Error.", 500}},
      {"unknown status", plain(599, ""), api::ApiError{"The server answered 599.", 599}},
      {"unassigned status in a known range", plain(419, ""),
       api::ApiError{"The server answered 419.", 419}},
      {"too many", plain(429, ""),
       api::ApiError{"Too many attempts. Wait a minute and try again.", 429}},
      {"signed out", Scripted::json(401, R"({"message":"nope"})"),
       api::ApiError{"You have been signed out. Sign in again.", 401}},
      {"error not a string", Scripted::json(409, R"({"error":42})"),
       api::ApiError{"The server answered 409 Conflict.", 409}},
      {"body an array", Scripted::json(400, R"(["error"])"),
       api::ApiError{"The server answered 400 Bad Request.", 400}},
      {"body a string", Scripted::json(403, R"("error")"),
       api::ApiError{"The server answered 403 Forbidden.", 403}},
      {"text after the value", Scripted::json(404, R"({"error":"x"} {})"),
       api::ApiError{"That is not there, or this is not a Dwen server.", 404}},
      {"empty error", Scripted::json(400, R"({"error":""})"),
       api::ApiError{"The server answered 400 Bad Request.", 400}},
      {"blank error", Scripted::json(500, "{\"error\":\" \\u00a0\\t\"}"),
       api::ApiError{"The server answered 500 Internal Server Error.", 500}},
      {"error kept as sent", Scripted::json(422, R"({"error":"  Name taken  "})"),
       api::ApiError{"  Name taken  ", 422}},
      {"status text on 503",
       Scripted::json(503, R"({"error":"The connection to the server dropped. Try again."})"),
       api::ApiError{"The connection to the server dropped. Try again.", 503}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the same path anew in each turn; the test relies on the latest reply being the one
    // given.
    server.route("GET", "/api/v1/thing", c.reply);
    const auto ctx = api::connect(server.url(), std::nullopt);
    const auto result = run(api::send_checked(ctx, api::Method::Get, "/api/v1/thing"));
    if (c.expected) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.expected);
    } else {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    }
  }
}

// The status is judged before the body. The last case shows it: its body would read as an empty
// device list, but the 401 decides.
TEST_F(Api, TypedCallsReadTheirRecordOrGiveTheDecodeText) {
  struct Case {
    const char *name;
    Scripted reply;
    bool ok;
    // For a failing case, none means that the reply was a success and reading it failed, so the
    // decode text is expected.
    std::optional<std::uint16_t> status;
  };
  // A null list is not taken for an empty one, and a valid object followed by a second value is
  // refused as a whole.
  const std::vector<Case> cases = {
      {"devices",
       Scripted::json(200, R"({"tokens":[{"id":3,"name":"laptop","current":true}]})"),
       true,
       {}},
      {"empty body", plain(200, "", "application/json"), false, {}},
      {"html page", plain(200, "<html></html>"), false, {}},
      {"tokens null", Scripted::json(200, R"({"tokens":null})"), false, {}},
      {"second value", Scripted::json(200, R"({"tokens":[]} [])"), false, {}},
      {"signed out", Scripted::json(401, R"({"tokens":[]})"), false, 401},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.route("GET", "/api/v1/auth/tokens", c.reply);
    const auto ctx = api::connect(server.url(), std::string("t0k"));
    const auto devices = run(api::get_devices(ctx));
    ASSERT_EQ(devices.has_value(), c.ok);
    if (c.ok) {
      ASSERT_EQ(devices->size(), 1u);
      EXPECT_EQ((*devices)[0].id, 3u);
      EXPECT_EQ((*devices)[0].name, "laptop");
      EXPECT_TRUE((*devices)[0].current);
    } else if (c.status) {
      EXPECT_EQ(devices.error(), (api::ApiError{"You have been signed out. Sign in again.", 401}));
    } else {
      EXPECT_EQ(devices.error(), (api::ApiError{nonsense_text, std::nullopt}));
    }
  }
}

// ---- The bytes of a request
// ----------------------------------------------------------------------

TEST_F(Api, AnonymousGetCarriesAcceptUserAgentAndLanguageOnly) {
  // Set before connect, because the language goes into the default headers of the client builder.
  // The locale's underscore becomes a hyphen on the wire: pt_BR is sent as pt-BR.
  dwen::i18n::set_locale("pt_BR");
  server.route("GET", "/api/v1/server", Scripted::json(200, "{}"));
  // The trailing slash must be dropped from the base; otherwise the target would begin with two
  // slashes.
  const auto ctx = api::connect(server.url() + "/", std::nullopt);
  ASSERT_TRUE(run(api::send_checked(ctx, api::Method::Get, "/api/v1/server")));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto &r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/v1/server");
  // Compares the whole list in order, so any header added later, by this code or by libcurl, fails
  // here and has to be a deliberate choice.
  EXPECT_EQ(r.header_names(),
            (std::vector<std::string>{"Host", "User-Agent", "Accept", "Accept-Language"}));
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("Accept-Language"), "pt-BR");
  EXPECT_EQ(r.header("User-Agent"), "dwen-core/1.0.0-beta.2");
  EXPECT_EQ(r.body, "");
}

TEST_F(Api, BodyIsCompactJsonInInsertionOrderWithTheBearerToken) {
  server.route("POST", "/api/v1/auth/token", Scripted::json(200, "{}"));
  server.route("DELETE", "/api/v1/auth/token", plain(204, ""));
  server.route("PATCH", "/api/v1/me", Scripted::json(200, "{}"));
  const auto ctx = api::connect(server.url(), std::string("secret-token"));
  // Boost.JSON objects keep the order of insertion, which is what lets the body be compared as one
  // exact string below.
  boost::json::object body;
  body["email"] = "ada@example.com";
  body["auth"] = "abc";
  body["device"] = "Dwen desktop on box";
  body["n"] = 3;
  ASSERT_TRUE(run(api::send_checked(ctx, api::Method::Post, "/api/v1/auth/token", body)));
  ASSERT_TRUE(run(api::send_checked(ctx, api::Method::Delete, "/api/v1/auth/token")));
  ASSERT_TRUE(run(api::send_checked(ctx, api::Method::Patch, "/api/v1/me",
                                    boost::json::object{{"title", "x"}})));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto &post = requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body,
            R"({"email":"ada@example.com","auth":"abc","device":"Dwen desktop on box","n":3})");
  EXPECT_EQ(post.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  EXPECT_EQ(post.header("Content-Length"), std::to_string(post.body.size()));
  // libcurl can add "Expect: 100-continue" to a request with a body by itself, which may hold the
  // body back while it waits for an answer; none may go out.
  EXPECT_EQ(post.header("Expect"), std::nullopt);

  const auto &del = requests[1];
  EXPECT_EQ(del.method, "DELETE");
  EXPECT_EQ(del.header("Authorization"), "Bearer secret-token");
  // No body was passed, so no type is announced either.
  EXPECT_EQ(del.header("Content-Type"), std::nullopt);
  EXPECT_EQ(del.body, "");

  EXPECT_EQ(requests[2].method, "PATCH");
  EXPECT_EQ(requests[2].body, R"({"title":"x"})");
}

TEST_F(Api, BarePostAndTokenlessContextSendNeitherContentTypeNorAuthorization) {
  server.route("POST", "/api/v1/me/passport", Scripted::json(200, "{}"));
  const auto signed_in = api::connect(server.url(), std::string("tok"));
  // The token belongs to the context, not to the client: the new context has the same client and
  // server and differs in its token alone.
  const auto anonymous = api::with_token(signed_in, std::nullopt);
  EXPECT_EQ(anonymous.client, signed_in.client);
  EXPECT_EQ(anonymous.server, signed_in.server);
  // A POST without a body is the case to watch, since libcurl would announce a form type for it by
  // default.
  ASSERT_TRUE(run(api::send_checked(anonymous, api::Method::Post, "/api/v1/me/passport")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
}

// Requests of one client take turns on the same kept easy handle: each must go out as asked,
// with nothing of the one before it (method, body, type, token, form).
TEST_F(Api, EachRequestOnAKeptHandleCarriesOnlyWhatItAsks) {
  // All four methods share one reply. Its "servers" field is there for the typed GET at the end,
  // which has to read a List from it.
  for (const char *method : {"GET", "POST", "PUT", "DELETE"}) {
    server.route(method, "/api/v1/turn", Scripted::json(200, R"({"servers":"x"})"));
  }
  const auto signed_in = api::connect(server.url(), std::string("tok"));
  const auto anonymous = api::with_token(signed_in, std::nullopt);
  // The context and the parts are passed by value, so the coroutine owns them until the form has
  // been sent.
  auto form = [](api::ApiCtx ctx, std::vector<api::FormPart> parts) -> asio::awaitable<bool> {
    auto reply = co_await api::post_form(std::move(ctx), "/api/v1/turn", std::move(parts));
    co_return reply.has_value();
  };
  std::vector<api::FormPart> parts;
  parts.push_back(api::FormPart{"field", std::nullopt, std::nullopt, std::string("v")});
  // The order puts unlike requests next to each other: a JSON PUT with a token before a plain GET
  // without one, a form before a bare DELETE, and a signed DELETE before an anonymous POST. A
  // setting that stayed on the handle would show in the request after it.
  ASSERT_TRUE(run(api::send_checked(signed_in, api::Method::Put, "/api/v1/turn",
                                    boost::json::object{{"a", 1}})));
  ASSERT_TRUE(run(api::send_checked(anonymous, api::Method::Get, "/api/v1/turn")));
  ASSERT_TRUE(run(form(signed_in, std::move(parts))));
  ASSERT_TRUE(run(api::send_checked(signed_in, api::Method::Delete, "/api/v1/turn")));
  ASSERT_TRUE(run(api::send_checked(anonymous, api::Method::Post, "/api/v1/turn")));
  ASSERT_TRUE(run(api::get<dwen::core::records::List>(signed_in, "/api/v1/turn")));

  struct Expected {
    const char *method;
    const char *body;  // nullptr: a form, checked by its type
    std::optional<std::string> type;
    bool token;
  };
  const std::vector<Expected> expected = {
      {"PUT", R"({"a":1})", "application/json", true},
      {"GET", "", std::nullopt, false},
      {"POST", nullptr, std::nullopt, true},
      {"DELETE", "", std::nullopt, true},
      {"POST", "", std::nullopt, false},
      {"GET", "", std::nullopt, true},
  };
  const auto requests = server.requests();
  // Checked first, since the loop below uses the same index for both lists.
  ASSERT_EQ(requests.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto &r = requests[i];
    const auto &e = expected[i];
    EXPECT_EQ(r.method, e.method);
    // The boundary of a multipart form is chosen for each request, so its body cannot be compared
    // as a fixed string: the start of the type and the name of the field are checked instead.
    if (e.body == nullptr) {
      EXPECT_TRUE(r.header("Content-Type").value_or("").starts_with("multipart/form-data"));
      EXPECT_NE(r.body.find("name=\"field\""), std::string::npos);
    } else {
      EXPECT_EQ(r.body, e.body);
      EXPECT_EQ(r.header("Content-Type"), e.type);
    }
    EXPECT_EQ(r.header("Authorization"),
              e.token ? std::optional<std::string>("Bearer tok") : std::nullopt);
    EXPECT_EQ(r.header("User-Agent"), "dwen-core/1.0.0-beta.2");
    EXPECT_EQ(r.header("Expect"), std::nullopt);
  }
}

TEST_F(Api, UserAgentIsTheClientNameOnceSetAndTheFirstNameStays) {
  server.route("GET", "/ua", plain(204, ""));
  // Made before a name is set, to show that a client takes its User-Agent when it is built and not
  // when it sends.
  const auto before = api::connect(server.url(), std::nullopt);
  api::set_client_name("Dwen-Desktop/1.0.0-beta.2");
  // Has no effect: a name is already set.
  api::set_client_name("Someone-Else/9");
  EXPECT_EQ(api::client_name(), "Dwen-Desktop/1.0.0-beta.2");
  const auto after = api::connect(server.url(), std::nullopt);
  // Both requests go out after the naming, yet each carries the name from the time its context was
  // made.
  ASSERT_TRUE(run(api::send_checked(before, api::Method::Get, "/ua")));
  ASSERT_TRUE(run(api::send_checked(after, api::Method::Get, "/ua")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("User-Agent"), "dwen-core/1.0.0-beta.2");
  EXPECT_EQ(requests[1].header("User-Agent"), "Dwen-Desktop/1.0.0-beta.2");
}

// The request a proxy gets for a tunnel to an https server names the client but carries none of
// the request's own lines (the token above all).
TEST_F(Api, AProxysTunnelRequestCarriesTheUserAgentAndNotTheToken) {
  const auto [listener, port] = bound_loopback();
  // Listening starts before the thread and before any request, so a connection that comes before
  // accept waits in the queue instead of being refused.
  ASSERT_EQ(::listen(listener, 1), 0);
  // The proxy: reads one request head, refuses the tunnel and closes.
  std::string head;
  // The thread alone writes head until it is joined; the checks read it only after that, so no
  // lock is needed.
  std::thread proxy([&] {
    // Fails when the listener is shut down without a connection having come, which lets the thread
    // end instead of waiting forever.
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      return;
    }
    char buffer[4096];
    // One read may bring just part of the head, so pieces are collected until the blank line that
    // ends it, or until the peer closes or fails.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const auto n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // Any answer to CONNECT outside the 2xx range means no tunnel, so the client gives up here and
    // no TLS handshake is started.
    const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    (void)::write(fd, refusal.data(), refusal.size());
    ::close(fd);
  });
  // Both proxy variables are set and both spellings of the exception list are removed, since an
  // inherited exception could lead the request past the proxy.
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(port);
  ::setenv("https_proxy", proxy_url.c_str(), 1);
  ::setenv("http_proxy", proxy_url.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  server.route("GET", "/direct", plain(204, ""));
  const auto ctx = api::connect("https://chat.example.com", std::string("secret-token"));
  // Loopback addresses go direct and the others through the proxy, one after the other on the
  // same client (and so on the same kept handle): neither choice stays for the next request.
  auto direct = [&]() -> asio::awaitable<int> {
    // exchange takes a complete URL and the bare client, so this request goes out on the client of
    // ctx without being tied to its server. The result is the status, or -1 if there was no reply.
    auto reply = co_await api::exchange(ctx.client, api::Method::Get, server.url() + "/direct");
    co_return reply ? reply->status() : -1;
  };
  // Runs before the proxied request, so that request finds a handle last used without a proxy; the
  // second direct request checks the way back.
  const int before = run(direct());
  const auto sent = run(api::send_checked(ctx, api::Method::Get, "/api/v1/server"));
  // The proxy has had its one request by now, unless the request went elsewhere: then its wait
  // for one ends here.
  ::shutdown(listener, SHUT_RDWR);
  // Joined before head is looked at and before the listener is closed, while the thread could
  // still be using either.
  proxy.join();
  ::close(listener);  // a request sent to the proxy now is refused
  // If the proxy setting had stayed on the handle, this request would go to a closed port and give
  // -1.
  const int after = run(direct());
  ::unsetenv("https_proxy");
  ::unsetenv("http_proxy");

  EXPECT_EQ(before, 204);
  EXPECT_EQ(after, 204);
  EXPECT_FALSE(sent.has_value());
  // A proxy is asked for host and port only; 443 is filled in from the https scheme.
  EXPECT_TRUE(head.starts_with("CONNECT chat.example.com:443 HTTP/1.1\r\n")) << head;
  // Compared with user_agent() and not with a literal, because another test in the same process
  // may have set a client name before.
  EXPECT_NE(head.find("\r\nUser-Agent: " + api::user_agent() + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("secret-token"), std::string::npos) << head;
  EXPECT_EQ(head.find("Accept-Language"), std::string::npos) << head;
}

TEST_F(Api, CopiesOfAContextShareOneKeptAliveConnection) {
  server.route("GET", "/api/v1/ping", Scripted::json(200, R"({"servers":"x"})"));
  const auto ctx = api::connect(server.url(), std::nullopt);
  // Each copy is gone at the end of its turn, but ctx still holds the client, so its connection
  // stays open for the next copy: five requests, one connection.
  for (int i = 0; i < 5; ++i) {
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is tested
    const api::ApiCtx copy = ctx;
    const auto list = run(api::get<dwen::core::records::List>(copy, "/api/v1/ping"));
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->servers, "x");
  }
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(server.connections(), 1u);
}

// A kept-alive connection's socket stays watched between requests; when the server closes it,
// the next request goes out on a new connection, often under the same descriptor number.
TEST_F(Api, ConnectionsTheServerClosesBetweenRequestsAreReplaced) {
  server.route("GET", "/api/v1/keep", Scripted::json(200, R"({"servers":"kept"})"));
  // The two routes answer with different words, so the result tells which of them a reply came
  // from.
  Scripted closing = Scripted::json(200, R"({"servers":"closed"})");
  closing.close = true;
  server.route("GET", "/api/v1/close", closing);
  const auto ctx = api::connect(server.url(), std::nullopt);
  // By connection: keep, keep, close on the first; keep, close on the second; close on the third;
  // keep on the fourth. The two closes in a row cover a connection that ends with its very first
  // request.
  const std::vector<std::string> order = {"keep",  "keep",  "close", "keep",
                                          "close", "close", "keep"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto list = run(api::get<dwen::core::records::List>(ctx, "/api/v1/" + order[i]));
    // A connection that the server has closed in the meantime must not reach the caller as an
    // error.
    ASSERT_TRUE(list.has_value()) << i << ": " << list.error().message;
    EXPECT_EQ(list->servers, order[i] == "keep" ? "kept" : "closed") << i;
  }
  EXPECT_EQ(server.requests().size(), order.size());
  // One connection to begin with and one after each of the three closes.
  EXPECT_EQ(server.connections(), 4u);
}

TEST_F(Api, ConcurrentRequestsOnOneClientAllComplete) {
  for (int i = 0; i < 12; ++i) {
    Scripted reply = plain(200, "reply " + std::to_string(i), "text/plain");
    // The delay shrinks as the number grows: 120 ms for file 0 and 70 ms for file 5. The replies
    // thus end in the reverse of the order asked, and one handed to the wrong caller would show.
    reply.delay = std::chrono::milliseconds(10 * (12 - i));
    server.route("GET", "/files/" + std::to_string(i), reply);
  }
  const auto ctx = api::connect(server.url(), std::nullopt);
  auto job = [&]() -> asio::awaitable<std::vector<std::string>> {
    using namespace asio::experimental::awaitable_operators;
    // The && operator runs the calls together and gives one tuple in the order they are written,
    // whichever ends first. A failed request is a value here and not an exception, so it does not
    // cancel the others.
    auto all = co_await (api::get_bytes(ctx, "/files/0") && api::get_bytes(ctx, "/files/1") &&
                         api::get_bytes(ctx, "/files/2") && api::get_bytes(ctx, "/files/3") &&
                         api::get_bytes(ctx, "/files/4") && api::get_bytes(ctx, "/files/5"));
    std::vector<std::string> out;
    // The fold over the comma operator goes from left to right, so the bodies keep the tuple's
    // order; a failure puts its message in the place of its body.
    std::apply([&](auto &...r) { (out.push_back(r ? *r : "failed: " + r.error().message), ...); },
               all);
    co_return out;
  };
  const auto bodies = run(job());
  ASSERT_EQ(bodies.size(), 6u);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(bodies[i], "reply " + std::to_string(i));
  }
}

TEST(ApiThreads, JobsOnARuntimeOfTwoThreadsShareOneClient) {
  FakeServer server;
  for (int i = 0; i < 40; ++i) {
    // Each body has its own length, from 0 to 39000 bytes, so the size alone tells whether a job
    // got its own reply.
    server.route("GET", "/files/" + std::to_string(i),
                 plain(200, std::string(i * 1000, 'z'), "text/plain"));
  }
  asio::io_context io;  // before the context, which must go first
  const auto ctx = api::connect(server.url(), std::string("tok"));
  // Completion handlers may run on either of the two threads, so the counters are atomic.
  std::atomic<int> good{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 40; ++i) {
    // The jobs are only queued here, as io does not run yet. That is why i is captured by value:
    // the loop is over by the time they start.
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<bool> {
          auto bytes = co_await api::get_bytes(ctx, "/files/" + std::to_string(i));
          co_return bytes && bytes->size() == static_cast<std::size_t>(i) * 1000;
        },
        [&](std::exception_ptr e, bool ok) {
          if (!e && ok) {
            ++good;
          }
          // Counts failed jobs too, so the test ends in either case. The explicit stop is needed
          // because sockets of kept connections stay watched and could keep run from returning.
          if (++done == 40) {
            io.stop();
          }
        });
  }
  // Two threads run the same io_context, so a job may continue on a different thread after each
  // wait.
  std::thread other([&] { io.run(); });
  io.run();
  other.join();
  EXPECT_EQ(good.load(), 40);
  EXPECT_EQ(server.requests().size(), 40u);
}

TEST_F(Api, ExchangeGivesAnyStatusWithItsBodyAndNoToken) {
  server.route("POST", "/v1/servers/abc/admit",
               Scripted::json(403, R"({"error":"refused","code":7})"));
  // Takes the client alone out of a context with a token. The context is gone after this line; the
  // client lives on, but the token went with the context.
  const auto client = api::connect(server.url(), std::string("never-sent")).client;
  auto job = [&]() -> asio::awaitable<std::pair<int, std::string>> {
    // A 403 is an ordinary reply at this level: it arrives with its body, where send_checked would
    // turn it into an error.
    auto reply =
        co_await api::exchange(client, api::Method::Post, server.url() + "/v1/servers/abc/admit",
                               std::string(R"({"n":1})"));
    if (!reply) {
      co_return std::pair{-1, reply.error().detail};
    }
    // The argument is the most the body may hold; this one is far shorter.
    auto body = co_await reply->read_all(1000);
    co_return std::pair{int(reply->status()), body ? *body : body.error().detail};
  };
  EXPECT_EQ(run(job()), (std::pair<int, std::string>{403, R"({"error":"refused","code":7})"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].body, R"({"n":1})");

  auto refused = [&]() -> asio::awaitable<bool> {
    // libcurl itself can read file URLs, so the scheme has to be refused before a transfer starts.
    // The Build kind shows that it failed while the request was being made.
    auto reply = co_await api::exchange(client, api::Method::Get, "file:///etc/passwd");
    co_return !reply && reply.error().kind == api::Failure::Kind::Build;
  };
  EXPECT_TRUE(run(refused()));
}

// ---- Transport failures
// ----------------------------------------------------------------------------

TEST_F(Api, TransportFailuresHaveTheirTextsAndNoStatus) {
  const auto refused =
      api::connect("http://127.0.0.1:" + std::to_string(closed_port()), std::nullopt);
  EXPECT_EQ(run(api::send_checked(refused, api::Method::Get, "/api/v1/server")).error(),
            (api::ApiError{reach_text, std::nullopt}));

  // connect does not fail on a malformed address: it adds the scheme and keeps the rest as typed.
  // The error comes with the first request.
  const auto spaced = api::connect("my server.example.com", std::nullopt);
  EXPECT_EQ(spaced.server, "https://my server.example.com");
  EXPECT_EQ(run(api::send_checked(spaced, api::Method::Get, "/api/v1/server")).error(),
            (api::ApiError{api::text_not_server_address(), std::nullopt}));
  EXPECT_EQ(api::text_not_server_address(),
            "That is not a server address. It looks like chat.example.com.");

  // The reply ends 4000 bytes short of its 5000. A body cut off like this must be an error, never
  // a shorter file.
  Scripted cut = plain(200, std::string(5000, 'x'), "application/octet-stream");
  cut.cut_after = 1000;
  server.route("GET", "/files/7", cut);
  const auto ctx = api::connect(server.url(), std::nullopt);
  const auto bytes = run(api::get_bytes(ctx, "/files/7"));
  ASSERT_FALSE(bytes.has_value());
  EXPECT_TRUE(bytes.error().message.starts_with("Something went wrong talking to the server: "))
      << bytes.error().message;
  // The words after the fixed start describe the transport error and are not ours to fix, so the
  // test asks only that there are some.
  EXPECT_GT(bytes.error().message.size(),
            std::string("Something went wrong talking to the server: ").size());
  EXPECT_EQ(bytes.error().status, std::nullopt);
}

TEST_F(Api, StalledAndOversizedRepliesEndTheRequest) {
  // The bounds are small so that the test takes seconds: a stall of one second is far below the 20
  // seconds the scripted server waits.
  api::Limits limits;
  limits.stall = std::chrono::seconds(1);
  limits.json_body = 1000;
  limits.bytes_body = 2000;

  // Sends 10 of 100 bytes and then holds the connection open, so the stall falls in the middle of
  // a body.
  Scripted stalled = plain(200, std::string(100, 'x'), "application/json");
  stalled.cut_after = 10;
  stalled.hold = std::chrono::seconds(20);
  server.route("GET", "/api/v1/bootstrap", stalled);
  // The other kind of stall: not even the head arrives.
  Scripted silent = Scripted::json(200, "{}");
  silent.delay = std::chrono::seconds(20);
  server.route("GET", "/api/v1/silent", silent);
  server.route("GET", "/api/v1/big",
               Scripted::json(200, R"({"servers":")" + std::string(2000, 'a') + "\"}"));
  server.route("GET", "/files/big", plain(200, std::string(3000, 'b'), "application/octet-stream"));
  // Exactly as long as bytes_body: the bound itself still fits, and only more than that is
  // refused.
  server.route("GET", "/files/fits",
               plain(200, std::string(2000, 'c'), "application/octet-stream"));

  const auto ctx = api::connect(server.url(), std::nullopt, limits);
  EXPECT_EQ(run(dwen::core::session::get_bootstrap(ctx, "/api/v1/bootstrap")).error(),
            (api::ApiError{reach_text, std::nullopt}));
  EXPECT_EQ(run(api::send_checked(ctx, api::Method::Get, "/api/v1/silent")).error(),
            (api::ApiError{reach_text, std::nullopt}));
  // Being too large has its own text, unlike a stall: the server was reached, but its reply was
  // not accepted. The same text serves both the JSON and the file bound.
  const api::ApiError too_large{
      "Something went wrong talking to the server: the reply is too large", std::nullopt};
  EXPECT_EQ(run(api::get<dwen::core::records::List>(ctx, "/api/v1/big")).error(), too_large);
  EXPECT_EQ(run(api::get_bytes(ctx, "/files/big")).error(), too_large);
  const auto fits = run(api::get_bytes(ctx, "/files/fits"));
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  EXPECT_EQ(*fits, std::string(2000, 'c'));
}

// An error reply's own text: the server's words go to a view, so they arrive bounded and without
// what would hide or reorder them.
TEST_F(Api, TheServersErrorTextsArriveBoundedAndWithoutControls) {
  std::string megabytes;
  // About a million turns of four characters, five bytes each in UTF-8, make a text of 5 MiB.
  for (int i = 0; i < (1 << 20); ++i) {
    megabytes += "\u00E9rr ";
  }
  struct Case {
    const char *name;
    std::string error;
    // Empty marks the text that is cut; it is checked by its length and its two ends instead.
    std::string expected;
  };
  // Controls are taken out first and the rest is used, so a text of nothing but controls ends up
  // empty and falls back to the sentence for the status. Line breaks stay, with "\r\n" reduced to
  // "\n".
  const std::vector<Case> cases = {
      {"megabytes cut with an ellipsis", megabytes, ""},
      {"bidi override", "\u202Eevil\u202C", "evil"},
      {"bell and escape", "Try\x07 again\x1B", "Try again"},
      {"line breaks kept", "First line.\r\nSecond line.", "First line.\nSecond line."},
      {"only controls", "\x07\u202E", "The server answered 500 Internal Server Error."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    boost::json::object body;
    body["error"] = c.error;
    // serialize escapes the control characters, so the body is valid JSON and the texts are
    // changed only after it has been read.
    server.route("GET", "/api/v1/thing", Scripted::json(500, boost::json::serialize(body)));
    const auto ctx = api::connect(server.url(), std::nullopt);
    const auto result = run(api::send_checked(ctx, api::Method::Get, "/api/v1/thing"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, 500);
    if (!c.expected.empty()) {
      EXPECT_EQ(result.error().message, c.expected);
      continue;
    }
    const std::string &message = result.error().message;
    // The limit counts characters, not bytes, and the ellipsis comes on top of it. Counted in
    // bytes, a text with accents would end earlier.
    EXPECT_EQ(dwen::i18n::scalar_count(message), dwen::i18n::shown_text_limit + 1);
    EXPECT_TRUE(message.starts_with("\u00E9rr \u00E9rr ")) << message.substr(0, 40);
    EXPECT_TRUE(message.ends_with("\u2026"));
  }
}

// A reply that drips, or one that never ends, ends with the time-out's text; a file keeps its
// own pace (only the stall rule), however long it takes.
TEST_F(Api, JsonRepliesThatDripOrNeverEndAreCutOffWhileFilesTakeTheirTime) {
  // Each rule on its own: the rate with a deadline far off, the deadline with the usual rate.
  api::Limits rate;
  // At least 400 bytes a second, measured over one second. The deadline of ten minutes is too far
  // off to be what ends the request.
  rate.min_rate = 400;
  rate.rate_window = std::chrono::seconds(1);
  rate.json_deadline = std::chrono::minutes(10);
  api::Limits deadline;
  deadline.json_deadline = std::chrono::milliseconds(1500);

  // 2 bytes every 100 ms: 20 bytes a second, for a minute and more.
  Scripted drip = Scripted::json(200, R"({"servers":")" + std::string(2400, 'a') + "\"}");
  // At 20 bytes a second against the 400 asked for, the rate rule ends this. No pause exceeds 100
  // ms, so a rule for stalls alone would let it go on.
  drip.drip_bytes = 2;
  drip.drip_every = std::chrono::milliseconds(100);
  server.route("GET", "/api/v1/drip", drip);
  // Fast enough for the rate (40 kB a second), but 10 s long.
  Scripted endless = Scripted::json(200, R"({"servers":")" + std::string(400000, 'b') + "\"}");
  // Here the deadline of 1.5 s ends the reply, long before its 10 s are over.
  endless.drip_bytes = 2000;
  endless.drip_every = std::chrono::milliseconds(50);
  server.route("GET", "/api/v1/endless", endless);
  // Slower than the JSON rate and longer than the JSON deadline: 60 bytes every 300 ms, 2.4 s.
  Scripted file = plain(200, std::string(480, 'c'), "application/octet-stream");
  // Eight pieces of 60 bytes, about 200 bytes a second: under both JSON rules this would be cut
  // off, by rate on the first client and by deadline on the second.
  file.drip_bytes = 60;
  file.drip_every = std::chrono::milliseconds(300);
  server.route("GET", "/files/slow", file);

  const auto by_rate = api::connect(server.url(), std::nullopt, rate);
  const auto by_deadline = api::connect(server.url(), std::nullopt, deadline);
  // Both cut-offs give the same text as a server that cannot be reached, with no status, even
  // though part of a reply had come.
  EXPECT_EQ(run(api::get<dwen::core::records::List>(by_rate, "/api/v1/drip")).error(),
            (api::ApiError{reach_text, std::nullopt}));
  EXPECT_EQ(run(api::get<dwen::core::records::List>(by_deadline, "/api/v1/endless")).error(),
            (api::ApiError{reach_text, std::nullopt}));
  for (const auto &ctx : {by_rate, by_deadline}) {
    const auto slow = run(api::get_bytes(ctx, "/files/slow"));
    ASSERT_TRUE(slow.has_value()) << slow.error().message;
    EXPECT_EQ(*slow, std::string(480, 'c'));
  }
  // The same clients' next JSON requests, on the handles the files were read with, are bound
  // as JSON again.
  EXPECT_EQ(run(api::get<dwen::core::records::List>(by_rate, "/api/v1/drip")).error(),
            (api::ApiError{reach_text, std::nullopt}));
  EXPECT_EQ(run(api::get<dwen::core::records::List>(by_deadline, "/api/v1/endless")).error(),
            (api::ApiError{reach_text, std::nullopt}));
}

TEST_F(Api, LargeBodiesArriveWholeReadAtOnceOrInPieces) {
  // 5 MiB, more than a single read is likely to bring, so the body has to be put together from
  // many.
  std::string body(5 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Each letter is 15 places after the last (7919 % 26), wrapping around: a, p, e and so on,
    // repeating every 26 bytes. A lost piece whose length is not a multiple of 26, such as a power
    // of two, shifts all that follows and shows in the comparison.
    body[i] = static_cast<char>('a' + (i * 7919) % 26);
  }
  server.route("GET", "/files/large", plain(200, body, "application/octet-stream"));
  const auto ctx = api::connect(server.url(), std::nullopt);

  const auto whole = run(api::get_bytes(ctx, "/files/large"));
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  // Compared inside EXPECT_TRUE so that a failure does not print two bodies of 5 MiB.
  EXPECT_TRUE(*whole == body);

  auto pieces = [&]() -> asio::awaitable<std::pair<std::string, int>> {
    auto reply = co_await api::request(ctx, api::Method::Get, "/files/large");
    std::string out;
    int count = 0;
    if (!reply) {
      co_return std::pair{reply.error().message, -1};
    }
    // next_chunk has three outcomes: an error, an empty value at the end of the body, or a piece.
    // The end must be told apart from an error, or a broken transfer would pass for a complete
    // file.
    for (;;) {
      auto piece = co_await reply->next_chunk();
      if (!piece) {
        co_return std::pair{piece.error().detail, -1};
      }
      if (!*piece) {
        break;
      }
      // The first star opens the result, the second the optional piece inside it.
      out += **piece;
      ++count;
    }
    co_return std::pair{out, count};
  };
  const auto [streamed, count] = run(pieces());
  // More than one piece proves that the body was handed over while it arrived. After a failure the
  // count is -1 and the first value holds the message, which is printed here.
  ASSERT_GT(count, 1) << streamed;
  EXPECT_TRUE(streamed == body);
}

// ---- URLs
// ----------------------------------------------------------------------------------------

TEST(ApiUrls, ServerUrlTrimsAndAddsTheScheme) {
  const std::pair<const char *, const char *> cases[] = {
      {"chat.example.com", "https://chat.example.com"},
      {"  chat.example.com//  ", "https://chat.example.com"},
      {"\u00a0chat.example.com/\u3000", "https://chat.example.com"},
      {"http://chat.example.com/", "http://chat.example.com"},
      {"ftp://files", "ftp://files"},
      {" // ", "https://"},
      {"", "https://"},
  };
  for (const auto &[typed, url] : cases) {
    EXPECT_EQ(api::server_url(typed), url) << typed;
  }
}

TEST(ApiUrls, JoinedUrlsMustKeepTheOriginOfTheBase) {
  struct Case {
    const char *base;
    const char *path;
    bool ok;
  };
  // Text placed right after the host can change the host. With "@evil.example/steal" the real host
  // becomes a user name, ".evil.example" makes the host name longer, and ":8443" picks another
  // port, so the origin of the joined URL has to equal that of the base. A path in the base is
  // allowed, spaces are refused and not encoded, and a base needs a scheme of http or https.
  const Case cases[] = {
      {"https://chat.example.com", "/api/v1/bootstrap", true},
      {"https://chat.example.com", "/files/a%2Fb?x=1", true},
      {"http://127.0.0.1:4000", "/api/v1/ws?client=desktop", true},
      {"https://chat.example.com/s/abc", "/api/v1/server", true},
      {"https://chat.example.com", "@evil.example/steal", false},
      {"https://chat.example.com", ".evil.example/steal", false},
      {"https://chat.example.com", ":8443/api", false},
      {"https://chat.example.com", "https://evil.example/x", false},
      {"https://chat.example.com", "/a b", false},
      {"https://my server", "/api/v1/server", false},
      {"ftp://chat.example.com", "/x", false},
      {"chat.example.com", "/x", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(api::join_url(c.base, c.path).has_value(), c.ok) << c.base << " + " << c.path;
  }
  // A path that leaves the origin gives the same text as a mistyped address.
  EXPECT_EQ(api::join_url("https://a.example", "@b.example/").error(),
            (api::ApiError{api::text_not_server_address(), std::nullopt}));
}

// Plain http carries the login secret and the session token in the clear: only to this computer
// and the local network.
TEST(ApiUrls, PlainHttpGoesOnlyToThisComputerAndTheLocalNetwork) {
  const std::pair<const char *, bool> hosts[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"localhost", true},
      {"LocalHost.", true},
      {"dev.localhost", true},
      {"[::1]", true},
      {"::1", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.254", true},
      {"192.168.1.20", true},
      {"169.254.3.4", true},
      {"[fe80::1]", true},
      {"[fd12:3456::1]", true},
      {"[::ffff:192.168.0.1]", true},
      {"printer.local", true},
      {"Chat.Local", true},
      {"chat.example.com", false},
      {"8.8.8.8", false},
      {"172.15.0.1", false},
      {"172.32.0.1", false},
      {"192.169.0.1", false},
      {"100.64.0.1", false},
      {"11.0.0.1", false},
      {"[2001:db8::1]", false},
      {"[::ffff:8.8.8.8]", false},
      {"localhost.example.com", false},
      {"10.0.0.1.example.com", false},
      {"local", false},
      {"evil.local.example", false},
      {"", false},
  };
  for (const auto &[host, allowed] : hosts) {
    EXPECT_EQ(api::plain_http_allowed(host), allowed) << host;
  }
  // The same host over https is never in question.
  EXPECT_TRUE(api::join_url("https://chat.example.com", "/api/v1/server"));
  // The port plays no part in the decision.
  EXPECT_TRUE(api::join_url("http://192.168.1.20:8080", "/api/v1/server"));
  EXPECT_EQ(api::join_url("http://chat.example.com", "/api/v1/server").error(),
            (api::ApiError{api::text_plain_http_refused("chat.example.com"), std::nullopt}));
}

TEST(ApiUrls, APlainHttpAddressOutsideIsRefusedBeforeAnythingIsSent) {
  Runner run;
  // The person's typed address, the probe of the sign-in card: refused with the reason, not with
  // a failure to reach the server.
  const auto probed = run(api::probe_server_address("http://chat.example.com:8080"));
  ASSERT_FALSE(probed);
  // The message names the host alone, without the port that was typed.
  EXPECT_EQ(probed.error(),
            (api::ApiError{api::text_plain_http_refused("chat.example.com"), std::nullopt}));
  // A stored session's context with its token: nothing goes out either.
  const auto ctx = api::connect("http://203.0.113.7", std::string("token"));
  // connect accepted the address; the refusal comes when a request is about to be made, so a
  // context restored with its token is covered as well.
  const auto fetched = run(api::get_bytes(ctx, "/api/v1/bootstrap"));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message, api::text_plain_http_refused("203.0.113.7"));
}

TEST(ApiUrls, SegmentsArePercentEncoded) {
  // Letters, digits and these four marks are the characters a URL may carry unencoded anywhere.
  EXPECT_EQ(api::encode_segment("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(api::encode_segment("a+b@c.d"), "a%2Bb%40c.d");
  // The slashes are encoded too, so a value like "../x" stays a single segment and cannot climb
  // out of the path it is put in.
  EXPECT_EQ(api::encode_segment("../x/y?z#w"), "..%2Fx%2Fy%3Fz%23w");
  // Encoding goes byte by byte: the accented letter has two bytes in UTF-8 and gives two escapes.
  // A space becomes %20 and not a plus sign.
  EXPECT_EQ(api::encode_segment("\xc3\xa9 "), "%C3%A9%20");
  EXPECT_EQ(api::encode_segment(""), "");
}

TEST_F(Api, AnOutsidePathThatWouldLeaveTheServerIsNotSent) {
  // A hostile icon_url or file url joined to the base.
  const auto ctx = api::connect(server.url(), std::string("secret"));
  const auto other = "@127.0.0.2:" + std::to_string(server.port()) + "/steal";
  EXPECT_EQ(run(api::get_bytes(ctx, other)).error(),
            (api::ApiError{api::text_not_server_address(), std::nullopt}));
  // The list is empty, so the path was refused before anything went out and the token stayed here.
  EXPECT_TRUE(server.requests().empty());
}

// ---- Tunnels
// ---------------------------------------------------------------------------------------

TEST_F(Api, AContextForATunnelledServerSendsToTheTunnel) {
  // The host and the id together make the public address below; connect recognises a tunnelled
  // server by that form.
  dwen::core::reach::Via via;
  via.connect = "connect.example";
  via.id = "abcdefghijklmnopqrstuvwxyz";
  const std::string address = "https://connect.example/s/abcdefghijklmnopqrstuvwxyz";

  // Without its tunnel the address is the Connect's web host: nothing is sent there.
  const auto before =
      api::connect("connect.example/s/abcdefghijklmnopqrstuvwxyz", std::string("t"));
  EXPECT_EQ(before.server, address);
  // server is the address the person knows, base is where requests really go. An empty base means
  // that there is no way to send yet.
  EXPECT_EQ(before.base, "");
  const auto refused = run(api::get_bytes(before, "/api/v1/me"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("Could not open a local connection: "))
      << refused.error().message;
  EXPECT_EQ(refused.error().status, std::nullopt);

  // The tunnel is not passed to connect: opening it enters it in a registry of the process, where
  // connect finds it by address.
  const auto base = dwen::core::reach::open_tunnel(via);
  ASSERT_TRUE(base.has_value()) << base.error().message();
  // Blanks and the last slash are removed before the lookup, so an address typed loosely still
  // finds its tunnel.
  const auto through =
      api::connect(" connect.example/s/abcdefghijklmnopqrstuvwxyz/ ", std::nullopt);
  EXPECT_EQ(through.server, address);
  EXPECT_EQ(through.base, *base);
  EXPECT_TRUE(through.base.starts_with("http://127.0.0.1:")) << through.base;
  // A context made before the tunnel opened keeps its (empty) base.
  EXPECT_EQ(before.base, "");
  // Empties the shared registry, so no later test finds this tunnel. A context made after it has
  // an empty base again.
  dwen::core::reach::reset_registry_for_tests();
  EXPECT_EQ(api::connect(address, std::nullopt).base, "");
  // An address of the same host that is not of the Connect form goes to that host as usual.
  EXPECT_EQ(api::connect("connect.example/other", std::nullopt).base,
            "https://connect.example/other");
}

// ---- TLS and the extra roots
// -----------------------------------------------------------------------

TEST(ApiTls, ExtraRootsTrustTheirServersAndBadFilesAddNothing) {
  Runner run;
  dwen::testing::TestCa ca;
  dwen::testing::TempDir dir;
  // The server shows a certificate issued by the test's own authority, which no usual store knows,
  // so the extra roots alone decide whether it is trusted.
  FakeServer server(FakeServer::Options{&ca, 0});
  server.route("GET", "/api/v1/server", Scripted::json(200, R"({"server":{"name":"Secure"}})"));

  const auto ca_file = ca.write_ca(dir.path() / "roots.pem").string();
  const auto not_pem = (dir.path() / "not.pem").string();
  { std::ofstream(not_pem) << "these are not certificates\n"; }
  const auto half = (dir.path() / "half.pem").string();
  {
    // A good certificate followed by a block that is framed correctly but holds no certificate:
    // the bad block must not spoil the good one.
    std::ofstream(half) << ca.ca_pem()
                        << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  }
  // Certificates and a key block: the rendezvous and the live socket read the file this way too.
  const auto with_key = (dir.path() / "with-key.pem").string();
  { std::ofstream(with_key) << ca.server_cert_pem() << ca.server_key_pem() << ca.ca_pem(); }
  struct Case {
    const char *name;
    std::optional<std::string> roots;
    std::size_t root_count;
    bool trusted;
  };
  // A missing or unusable file is not an error when the client is built: it adds no roots, and the
  // connection then fails for want of trust. In the last case the two certificates count and the
  // key between them is passed over, which gives 2.
  const std::vector<Case> cases = {
      {"ca", ca_file, 1, true},
      {"unset", std::nullopt, 0, false},
      {"missing file", (dir.path() / "missing.pem").string(), 0, false},
      {"not pem", not_pem, 0, false},
      {"one block broken, the good one is used", half, 1, true},
      {"certificates and a key block", with_key, 2, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the variable for this turn, or removes it when given null. It comes before the context
    // is made, since the client reads its roots when it is built.
    dwen::testing::ScopedEnv env("DWEN_CONNECT_ROOTS", c.roots ? &*c.roots : nullptr);
    EXPECT_EQ(api::client_builder().extra_root_count(), c.root_count);
    // A new client for each case, so neither an open connection nor the roots of the turn before
    // can make this one succeed.
    const auto ctx = api::connect(server.url(), std::nullopt);
    const auto described =
        run(api::send<dwen::core::records::Server>(ctx, api::Method::Get, "/api/v1/server"));
    if (c.trusted) {
      ASSERT_TRUE(described.has_value()) << described.error().message;
      EXPECT_EQ(described->server.name, "Secure");
    } else {
      // A certificate that is not trusted reads like a server that cannot be reached; the person
      // gets no separate text for it.
      EXPECT_EQ(described.error(), (api::ApiError{reach_text, std::nullopt}));
    }
  }
}

// What a context's HTTP client trusts, handed to an OpenSSL context (the live socket's): every
// certificate of libcurl's usual bundle and the extra roots the client read.
TEST(ApiTls, ClientTrustIsTheUsualStorePlusTheExtraRoots) {
  dwen::testing::TestCa ca;
  dwen::testing::TempDir dir;
  const auto ca_file = ca.write_ca(dir.path() / "roots.pem").string();
  dwen::testing::ScopedEnv env("DWEN_CONNECT_ROOTS", ca_file);
  // Nothing is ever sent to this address: the context is needed only for the client behind it.
  const auto ctx = api::connect("https://127.0.0.1:1", std::nullopt);
  SSL_CTX *context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(api::add_client_trust(ctx, context));
  // A context without a client has no trust to hand over, and the call says so with false.
  EXPECT_FALSE(api::add_client_trust(api::ApiCtx("x", "x", std::nullopt, nullptr), context));

  // Tells whether the store has exactly this certificate: it reads the PEM text and compares it
  // with every entry. Text that does not parse counts as not held.
  const auto holds = [&](const std::string &pem) {
    BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509 *wanted = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (wanted == nullptr) {
      return false;
    }
    bool found = false;
    // The list still belongs to the store and must not be freed here; the certificate read above
    // is ours and is.
    STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    for (int i = 0; i < sk_X509_OBJECT_num(objects) && !found; ++i) {
      // Null for entries that are not certificates, since a store can hold revocation lists as
      // well.
      const X509 *held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      found = held != nullptr && X509_cmp(held, wanted) == 0;
    }
    X509_free(wanted);
    return found;
  };
  EXPECT_TRUE(holds(ca.ca_pem()));
  // Asks libcurl itself for the path of its default bundle, so the test holds on systems that keep
  // it in different places.
  CURL *probe = curl_easy_init();
  const char *bundle = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle);
  ASSERT_NE(bundle, nullptr);
  // Opened while the handle still exists, because the path belongs to libcurl and not to this
  // test.
  std::ifstream file(bundle);
  curl_easy_cleanup(probe);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t checked = 0;
  for (auto at = text.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = text.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    const auto end = text.find("-----END CERTIFICATE-----", at);
    ASSERT_NE(end, std::string::npos);
    // 25 is the length of the end line, so the piece runs from the begin line through the end
    // line, as the PEM reader needs it.
    EXPECT_TRUE(holds(text.substr(at, end + 25 - at))) << checked;
    ++checked;
  }
  // Without this, an empty or unreadable bundle would pass the loop with nothing compared.
  EXPECT_GT(checked, 0u);
  SSL_CTX_free(context);
}

TEST(ApiBuilder, AcceptLanguageFollowsTheLocale) {
  // With no locale set, English is asked for. Further down, the encoding is dropped from
  // "de_DE.UTF-8" and only language and region are sent.
  dwen::i18n::set_locale("");
  auto headers = api::client_builder().default_headers();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"Accept-Language", "en"}));
  dwen::i18n::set_locale("de_DE.UTF-8");
  headers = api::client_builder().default_headers();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].second, "de-DE");
  // A control character has no place in a header line, so build fails instead of sending a broken
  // request; a tab is allowed there.
  EXPECT_FALSE(api::ClientBuilder().user_agent("bad\x01agent").build().has_value());
  EXPECT_TRUE(api::ClientBuilder().user_agent("good\tagent").build().has_value());
}

}  // namespace
