// Address discovery: how a typed address is taken apart, what the discovery document and the
// fallback to "/api/v1/server" give, and which failures pass through.
#include <gtest/gtest.h>

#include "dwen/core/api/api.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace api = dwen::core::api;
using dwen::testing::FakeServer;
using dwen::testing::Runner;
using dwen::testing::Scripted;

// Expected with no status wherever something answered but could not be read as a Dwen server. Rows
// compare the whole ApiError, so a change of wording in the client shows up here.
const std::string not_dwen = "That is not a Dwen server or a Dwen Connect address.";

TEST(Discovery, TypedAddressesAreTakenApart) {
  struct Case {
    const char *typed;
    // None means the text must be refused. In the expected pieces the path has no slashes at its
    // ends, and query and fragment come without their ? and #.
    std::optional<api::TypedAddress> expected;
  };
  const std::vector<Case> cases = {
      {"chat.example.com", api::TypedAddress{"https://chat.example.com", "", {}, {}}},
      {"chat.example.com//", api::TypedAddress{"https://chat.example.com", "", {}, {}}},
      {"https://chat.example.com/", api::TypedAddress{"https://chat.example.com", "", {}, {}}},
      {"http://chat.example.com", api::TypedAddress{"http://chat.example.com", "", {}, {}}},
      {"HTTPS://Chat.Example.COM:443", api::TypedAddress{"https://chat.example.com", "", {}, {}}},
      {"http://chat.example.com:80/", api::TypedAddress{"http://chat.example.com", "", {}, {}}},
      {"https://chat.example.com:80", api::TypedAddress{"https://chat.example.com:80", "", {}, {}}},
      {"chat.example.com:8443", api::TypedAddress{"https://chat.example.com:8443", "", {}, {}}},
      {"https://connect.example/s/abc?k=secret#xyz",
       api::TypedAddress{"https://connect.example", "s/abc", "k=secret", "xyz"}},
      {"connect.example//s/abc//", api::TypedAddress{"https://connect.example", "s/abc", {}, {}}},
      {"connect.example/join/#", api::TypedAddress{"https://connect.example", "join", {}, ""}},
      {"127.0.0.1:4000", api::TypedAddress{"https://127.0.0.1:4000", "", {}, {}}},
      {"[::1]:4000", api::TypedAddress{"https://[::1]:4000", "", {}, {}}},
      // Hosts as a browser writes them.
      {"bücher.example", api::TypedAddress{"https://xn--bcher-kva.example", "", {}, {}}},
      {"https://BÜCHER.example:0443/ü",
       api::TypedAddress{"https://xn--bcher-kva.example", "%C3%BC", {}, {}}},
      {"b%C3%BCcher.example", api::TypedAddress{"https://xn--bcher-kva.example", "", {}, {}}},
      {"127.1:4000", api::TypedAddress{"https://127.0.0.1:4000", "", {}, {}}},
      {"http://0x7f.1", api::TypedAddress{"http://127.0.0.1", "", {}, {}}},
      {"http://2130706433:8080", api::TypedAddress{"http://127.0.0.1:8080", "", {}, {}}},
      {"[0:0:0:0:0:0:0:1]", api::TypedAddress{"https://[::1]", "", {}, {}}},
      {"[2001:DB8:0:0:1:0:0:1]", api::TypedAddress{"https://[2001:db8::1:0:0:1]", "", {}, {}}},
      {"1.2.3.4.example", api::TypedAddress{"https://1.2.3.4.example", "", {}, {}}},
      {"XN--BCHER-KVA.Example", api::TypedAddress{"https://xn--bcher-kva.example", "", {}, {}}},
      {"a--b.example", api::TypedAddress{"https://a--b.example", "", {}, {}}},
      // Mapped the way a browser maps a host: full-width forms, ideographic full stops and upper
      // case folded, ß kept, symbols and hyphens anywhere in a label allowed.
      {"ｂüｃｈｅｒ．ｅｘａｍｐｌｅ",
       api::TypedAddress{"https://xn--bcher-kva.example", "", {}, {}}},
      {"bücher。example", api::TypedAddress{"https://xn--bcher-kva.example", "", {}, {}}},
      {"ＢÜＣＨＥＲ.EXAMPLE", api::TypedAddress{"https://xn--bcher-kva.example", "", {}, {}}},
      {"ÄÖÜ.example", api::TypedAddress{"https://xn--4ca0bs.example", "", {}, {}}},
      {"Straße.example", api::TypedAddress{"https://xn--strae-oqa.example", "", {}, {}}},
      {"bü\u00adcher.example", api::TypedAddress{"https://xn--bcher-kva.example", "", {}, {}}},
      {"bü_cher.example", api::TypedAddress{"https://xn--b_cher-3ya.example", "", {}, {}}},
      {"☃.example", api::TypedAddress{"https://xn--n3h.example", "", {}, {}}},
      {"-bücher.example", api::TypedAddress{"https://xn---bcher-4ya.example", "", {}, {}}},
      {"bü--cher.example", api::TypedAddress{"https://xn--b--cher-n2a.example", "", {}, {}}},
      {"１２７．０．０．１:4000", api::TypedAddress{"https://127.0.0.1:4000", "", {}, {}}},
      {"bücher：example", std::nullopt},
      {"\u0301bücher.example", std::nullopt},
      {"\u05d0a.example", std::nullopt},
      {"a\u200cb.bücher.example", std::nullopt},
      {"b%FFcher.example", std::nullopt},
      {"xn--zz.example", std::nullopt},
      {"chat.xn--.example", std::nullopt},
      {"Xn--abc-.example", std::nullopt},
      {"a\u0301\u200d.example", std::nullopt},
      {"127.0.0.256", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"chat.example.com:65536", std::nullopt},
      {"a%20b.example", std::nullopt},
      {"ftp://chat.example.com", std::nullopt},
      {"chat example.com", std::nullopt},
      {"mailto:ada@example.com", api::TypedAddress{"https://example.com", "", {}, {}}},
      {"http://:80", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto &c : cases) {
    // Ties a failure below to its row, as the assertions themselves do not print the typed text.
    SCOPED_TRACE(c.typed);
    const auto parsed = api::parse_address(c.typed);
    // Fatal, because the code below reads through c.expected whenever parsed is set; if only
    // parsed held a value, that read would be undefined.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    // Where a refusal is expected both sides are empty here and nothing is left to compare.
    // Otherwise the pieces are compared one by one, so a failure tells which one is wrong.
    if (parsed) {
      EXPECT_EQ(parsed->origin, c.expected->origin);
      EXPECT_EQ(parsed->path, c.expected->path);
      EXPECT_EQ(parsed->query, c.expected->query);
      EXPECT_EQ(parsed->fragment, c.expected->fragment);
    }
  }
}

// One text fails for its scheme, the other for the space in its host. No fake server stands behind
// them, so the expected error, with no status, has to come from the text alone.
TEST(Discovery, AnAddressThatIsNotOneFailsBeforeAnyRequest) {
  Runner run;
  for (const char *typed : {"gopher://chat.example.com", "chat example.com"}) {
    EXPECT_EQ(run(api::probe_server_address(typed)).error(),
              (api::ApiError{api::text_not_server_address(), std::nullopt}))
        << typed;
  }
}

// gtest makes a new Probe for each test, so routes and logged requests do not carry over between
// tests. Within one test they do, which is why the tests below set a route again before the next
// probe.
struct Probe : ::testing::Test {
  Runner run;
  FakeServer server;

  // Appends the suffix to the fake's own address, so a test can add a path, query or fragment and
  // still reach the local server. Success or failure is handed back unchecked for the caller to
  // judge.
  api::Result<api::Probed> probe(const std::string &suffix = "") {
    return run(api::probe_server_address(server.url() + suffix));
  }
};

// The kind member of the document picks which shape is filled, read through server() or connect().
// Both give pointers, so the test stops on null before it reads a member.
TEST_F(Probe, TheDiscoveryDocumentSaysWhatStandsThere) {
  server.route(
      "GET", "/.well-known/dwen",
      Scripted::json(
          200, R"({"name":"Chat","registration":"open","kind":"server","icon_url":"/icon"})"));
  // The suffix has to come back split into s/abc, k=1 and frag, with the slash after abc gone,
  // while the request itself still goes to the root of the server.
  const auto probed = probe("/s/abc/?k=1#frag");
  ASSERT_TRUE(probed.has_value()) << probed.error().message;
  EXPECT_EQ(probed->server, server.url());
  EXPECT_EQ(probed->path, "s/abc");
  EXPECT_EQ(probed->query, "k=1");
  EXPECT_EQ(probed->fragment, "frag");
  ASSERT_NE(probed->well_known.server(), nullptr);
  EXPECT_EQ(probed->well_known.server()->name, "Chat");
  // The document's kind serves to choose the shape and is not copied into the description, where
  // the member stays empty.
  EXPECT_EQ(probed->well_known.server()->kind, "");
  const auto requests = server.requests();
  // One request means that a readable document is enough: the description at /api/v1/server is not
  // fetched as well.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/.well-known/dwen");

  server.route("GET", "/.well-known/dwen",
               Scripted::json(200, R"({"kind":"connect","sign_ups":true})"));
  const auto connect = probe();
  ASSERT_TRUE(connect.has_value());
  ASSERT_NE(connect->well_known.connect(), nullptr);
  EXPECT_TRUE(connect->well_known.connect()->sign_ups);
  // A document that names no home leaves the member unset and does not fail the probe.
  EXPECT_FALSE(connect->well_known.connect()->home.has_value());
}

// A 404 for the document sends the probe on to /api/v1/server, where the description sits inside a
// server member. Although that description calls its kind connect, the result is a server with an
// empty kind, so on this path the kind does not choose the shape.
TEST_F(Probe, WithoutADocumentTheServerDescriptionIsRead) {
  server.route("GET", "/.well-known/dwen", Scripted::json(404, R"({"error":"Not found."})"));
  server.route(
      "GET", "/api/v1/server",
      Scripted::json(
          200,
          R"({"server":{"kind":"connect","name":"Old","registration":"open","home":{"domain":"old.example"}}})"));
  const auto probed = probe();
  ASSERT_TRUE(probed.has_value()) << probed.error().message;
  const auto *info = probed->well_known.server();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->name, "Old");
  EXPECT_EQ(info->kind, "");
  EXPECT_TRUE(info->registration_open());
  ASSERT_TRUE(info->home.has_value());
  EXPECT_EQ(info->home->domain, "old.example");
  // One request for the missing document and one for the description.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Probe, FailuresBecomeNotDwenOrPassThrough) {
  struct Case {
    const char *name;
    Scripted document;
    std::optional<Scripted> description;  // none: 404
    api::ApiError expected;
  };
  // Filled by hand because the answer must not be JSON: an ordinary web page has to end as
  // not_dwen, not as a parse error.
  Scripted html;
  html.body = "<html><body>Hello</body></html>";
  html.headers = {{"Content-Type", "text/html"}};
  // After a 404 the description is asked for, and a failure there, even a 500, becomes not_dwen. A
  // 200 that is not JSON, has no known kind, names its kind twice or gives 1.5 as version ends the
  // same way, and so does a 403, whose own text is dropped. The rows for 401, 429, 500, 502 and
  // 503 keep their status: 502 and 503 with the error text of the body, the others, which send
  // none, with a text that fits the status.
  const std::vector<Case> cases = {
      {"404 twice", Scripted::json(404, "{}"), std::nullopt, {not_dwen, std::nullopt}},
      {"404 then 500",
       Scripted::json(404, "{}"),
       Scripted::json(500, "{}"),
       {not_dwen, std::nullopt}},
      {"404 then no server member",
       Scripted::json(404, "{}"),
       Scripted::json(200, R"({"name":"x"})"),
       {not_dwen, std::nullopt}},
      {"html page", html, std::nullopt, {not_dwen, std::nullopt}},
      {"unknown kind",
       Scripted::json(200, R"({"kind":"other"})"),
       std::nullopt,
       {not_dwen, std::nullopt}},
      {"no kind", Scripted::json(200, R"({"name":"x"})"), std::nullopt, {not_dwen, std::nullopt}},
      {"two kinds",
       Scripted::json(200, R"({"kind":"server","kind":"server"})"),
       std::nullopt,
       {not_dwen, std::nullopt}},
      {"version with a fraction",
       Scripted::json(200, R"({"kind":"connect","version":1.5})"),
       std::nullopt,
       {not_dwen, std::nullopt}},
      {"forbidden",
       Scripted::json(403, R"({"error":"Go away."})"),
       std::nullopt,
       {not_dwen, std::nullopt}},
      {"unavailable",
       Scripted::json(503, R"({"error":"The connection to the server dropped. Try again."})"),
       std::nullopt,
       {"The connection to the server dropped. Try again.", 503}},
      {"signed out",
       Scripted::json(401, "{}"),
       std::nullopt,
       {"You have been signed out. Sign in again.", 401}},
      {"limited",
       Scripted::json(429, "{}"),
       std::nullopt,
       {"Too many attempts. Wait a minute and try again.", 429}},
      {"broken",
       Scripted::json(500, "{}"),
       std::nullopt,
       {"The server answered 500 Internal Server Error.", 500}},
      {"bad gateway text",
       Scripted::json(502, R"({"error":"Upstream is down."})"),
       std::nullopt,
       {"Upstream is down.", 502}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.route("GET", "/.well-known/dwen", c.document);
    // Both routes are set for each row, since the server still holds those of the row before. A
    // row without a description gets a 404 here, so a probe that falls back finds nothing.
    server.route("GET", "/api/v1/server", c.description.value_or(Scripted::json(404, "{}")));
    EXPECT_EQ(probe().error(), c.expected);
  }
}

TEST(Discovery, AnUnreachableServerGivesTheTransportFailure) {
  Runner run;
  // Declared outside the block so that the address outlives the server it belonged to.
  std::string url;
  {
    // Destroyed at the end of the block, before the probe runs, which leaves a well-formed address
    // with no server behind it.
    FakeServer gone;
    url = gone.url();
  }
  // No HTTP answer arrived, hence no status; that sets this failure apart from the ones passed
  // through above.
  EXPECT_EQ(run(api::probe_server_address(url)).error(),
            (api::ApiError{"Cannot reach the server. Check the address and your connection.",
                           std::nullopt}));
}

// Probes a FakeDwen instead of scripted answers, first with the document and then with well_known
// switched off, and expects the same name both times.
TEST(Discovery, TheStatefulServerIsFound) {
  Runner run;
  FakeServer server;
  dwen::testing::FakeDwen::Info info;
  info.name = "Stateful";
  info.home_domain = "home.example";
  dwen::testing::FakeDwen dwen(info);
  dwen.attach(server);
  auto probed = run(api::probe_server_address(server.url()));
  ASSERT_TRUE(probed.has_value()) << probed.error().message;
  ASSERT_NE(probed->well_known.server(), nullptr);
  EXPECT_EQ(probed->well_known.server()->name, "Stateful");
  EXPECT_EQ(probed->well_known.server()->home->domain, "home.example");

  info.well_known = false;
  // A second fake is needed because the settings are handed over in the constructor; changing info
  // afterwards is only of use to a fake built later.
  dwen::testing::FakeDwen older(info);
  older.attach(server);
  probed = run(api::probe_server_address(server.url()));
  ASSERT_TRUE(probed.has_value()) << probed.error().message;
  EXPECT_EQ(probed->well_known.server()->name, "Stateful");
}

}  // namespace
