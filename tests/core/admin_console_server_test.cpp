// The admin console link: the request, and which answers give an address to open.
#include <gtest/gtest.h>

#include "dwen/core/session/admin.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace api = dwen::core::api;
namespace session = dwen::core::session;
using dwen::testing::FakeServer;
using dwen::testing::Runner;
using dwen::testing::Scripted;

const std::string foreign =
    "The server answered with an admin console address that is not its own.";

struct AdminConsole : ::testing::Test {
  Runner run;
  FakeServer server;
};

TEST_F(AdminConsole, PostsAnEmptyObjectWithTheToken) {
  server.route("POST", "/api/v1/admin/session",
               Scripted::json(200, R"({"url":")" + server.url() + R"(/admin/s/1"})"));
  const auto ctx = api::connect(server.url(), std::string("tok"));
  auto address = run(session::admin_console(ctx));
  ASSERT_TRUE(address) << address.error().message;
  EXPECT_EQ(*address, server.url() + "/admin/s/1");
  const auto posts = server.requests();
  ASSERT_EQ(posts.size(), 1U);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].target, "/api/v1/admin/session");
  EXPECT_EQ(posts[0].body, "{}");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer tok");
}

// A refused request or an answer that does not read opens the console at the server's own
// address; a link to anywhere else is an error and is never opened.
TEST_F(AdminConsole, WhatEachAnswerOpens) {
  struct Case {
    Scripted reply;
    bool foreign_text;  // otherwise the server's own "/admin"
  };
  const Case cases[] = {
      {Scripted::json(403, R"({"error":"Admins only."})"), false},
      {Scripted::json(500, "not json"), false},
      {Scripted::json(200, R"({"link":"x"})"), false},
      {Scripted::json(200, R"({"url":"https://elsewhere.example/admin"})"), true},
      {Scripted::json(200, R"x({"url":"javascript:alert(1)"})x"), true},
  };
  for (const auto &c : cases) {
    server.route("POST", "/api/v1/admin/session", c.reply);
    auto address = run(session::admin_console(api::connect(server.url(), std::string("tok"))));
    if (c.foreign_text) {
      ASSERT_FALSE(address) << *address;
      EXPECT_EQ(address.error().message, foreign);
      EXPECT_EQ(address.error().status, std::nullopt);
    } else {
      ASSERT_TRUE(address) << address.error().message;
      EXPECT_EQ(*address, server.url() + "/admin");
    }
  }
}

// Through a loopback tunnel the link is checked against the server's stored address, not the
// tunnel's.
TEST_F(AdminConsole, ThroughATunnelTheStoredAddressIsTheOrigin) {
  auto tunnel = api::connect(server.url(), std::string("tok"));
  const api::ApiCtx ctx("https://chat.example", tunnel.base, tunnel.token, tunnel.client);
  server.route("POST", "/api/v1/admin/session",
               Scripted::json(200, R"({"url":"https://chat.example/admin/s/2"})"));
  auto address = run(session::admin_console(ctx));
  ASSERT_TRUE(address) << address.error().message;
  EXPECT_EQ(*address, "https://chat.example/admin/s/2");

  server.route("POST", "/api/v1/admin/session",
               Scripted::json(200, R"({"url":")" + server.url() + R"(/admin"})"));
  auto local = run(session::admin_console(ctx));
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().message, foreign);

  // Refused through the tunnel: the stored address, not the tunnel's.
  server.route("POST", "/api/v1/admin/session", Scripted::json(403, R"({"error":"No."})"));
  auto refused = run(session::admin_console(ctx));
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(*refused, "https://chat.example/admin");
}

}  // namespace
