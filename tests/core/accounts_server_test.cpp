// The typed account calls against the stateful fake server: sign-in, registration, identity,
// profile, devices, first load and sign-out, each read into its record.
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "dwen/core/api/api.hpp"
#include "dwen/core/session/bootstrap.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace api = dwen::core::api;
namespace json = boost::json;
using dwen::testing::FakeDwen;
using dwen::testing::FakeServer;
using dwen::testing::Runner;

// Takes accounts from sign-in or registration to sign-out against one stateful fake, so what one
// request changes is seen by the next. SetUp fills the fake with its people and channels and then
// attaches it to the HTTP server; a test begins with an anonymous context, obtains a token through
// sign_in or a registration, and derives the signed-in context from it with with_token. The posted
// secret depends on the salt and iteration count the server names for an email, so auth has to
// finish before the token request can be built.
struct Accounts : ::testing::Test {
  Runner run;
  FakeServer server;
  FakeDwen dwen;
  std::int64_t ada = 0;

  // The counts in the tests come from here: two users, two channels with "random" at index 1, and
  // Ada alone online, so the presence list holds exactly her id.
  void SetUp() override {
    ada = dwen.add_user("ada@example.com", "correct horse", "Ada Lovelace", true);
    dwen.add_user("alan@example.com", "other", "Alan Turing");
    dwen.add_channel("general");
    dwen.add_channel("random", "Off topic");
    dwen.set_online(ada, true);
    dwen.attach(server);
  }

  // The login secret as a client makes it: ask the prelogin, stretch the password.
  std::string auth(const api::ApiCtx &ctx, const std::string &email, const std::string &password) {
    // Both parameters are taken by value: they then live in the coroutine's frame and stay valid
    // while it is suspended.
    auto job = [](api::ApiCtx ctx,
                  std::string email) -> api::asio::awaitable<api::Result<std::string>> {
      auto reply = co_await api::request(
          ctx, api::Method::Get, "/api/v1/auth/prelogin?email=" + api::encode_segment(email));
      if (!reply) {
        co_return std::unexpected(reply.error());
      }
      co_return co_await api::read_json_body(*reply);
    };
    const auto body = run(job(ctx, email));
    EXPECT_TRUE(body.has_value());
    const auto prelogin = json::parse(*body).as_object();
    // A wrong password gives another secret here, not an error; the refusal comes from the token
    // request that carries it.
    return FakeDwen::derive_auth(password, std::string(prelogin.at("salt").as_string()),
                                 static_cast<std::uint32_t>(prelogin.at("iterations").as_int64()));
  }

  // auth is called while the body is being built, so its run is over before the run of the token
  // request begins; the two never nest.
  api::Result<dwen::core::records::Signed> sign_in(const api::ApiCtx &ctx, const std::string &email,
                                                   const std::string &password) {
    return run(api::post_signed(ctx, "/api/v1/auth/token",
                                json::object{{"email", email},
                                             {"auth", auth(ctx, email, password)},
                                             {"device", "Dwen desktop on test"}}));
  }
};

TEST_F(Accounts, SignInGivesASessionThatReadsTheFirstLoad) {
  const auto anonymous = api::connect(server.url(), std::nullopt);
  const auto wrong = sign_in(anonymous, "ada@example.com", "wrong");
  // This 401 keeps the server's own sentence. Without a usable "error" in the body, the same
  // status would read as having been signed out.
  EXPECT_EQ(wrong.error(), (api::ApiError{"Wrong email or password.", 401}));

  const auto signed_in = sign_in(anonymous, "ada@example.com", "correct horse");
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error().message;
  EXPECT_EQ(signed_in->user.id, ada);
  EXPECT_EQ(signed_in->user.display_name, "Ada Lovelace");
  EXPECT_TRUE(signed_in->user.is_admin);
  // The account was added without keys, so its identity equals a default-made record.
  EXPECT_EQ(signed_in->identity, dwen::core::records::IdentityInfo{});
  EXPECT_TRUE(signed_in->device_id.has_value());
  EXPECT_FALSE(signed_in->route_secret.has_value());

  // Only the new context has the token; the anonymous one stays without and is used again below
  // for the last refusal.
  const auto session = api::with_token(anonymous, signed_in->token);
  const auto bootstrap = run(dwen::core::session::get_bootstrap(session, "/api/v1/bootstrap"));
  ASSERT_TRUE(bootstrap.has_value()) << bootstrap.error().message;
  EXPECT_EQ(bootstrap->server.name, "Test Server");
  EXPECT_EQ(bootstrap->me.id, ada);
  EXPECT_EQ(bootstrap->me.email, "ada@example.com");
  EXPECT_EQ(bootstrap->users.size(), 2u);
  ASSERT_EQ(bootstrap->conversations.size(), 2u);
  EXPECT_EQ(bootstrap->conversations[1].name, "random");
  EXPECT_EQ(bootstrap->conversations[1].kind, "channel");
  EXPECT_EQ(bootstrap->presence.active, (std::vector<std::int64_t>{ada}));
  EXPECT_TRUE(bootstrap->limits.is_object());

  const auto devices = run(api::get_devices(session));
  ASSERT_TRUE(devices.has_value());
  // The refused attempt left no device behind: only the successful sign-in counts.
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].name, "Dwen desktop on test");
  EXPECT_TRUE((*devices)[0].current);

  // Signing out ends the token on the server while the context still holds it, so the same call
  // that worked above now gets a 401.
  ASSERT_TRUE(run(api::send_checked(session, api::Method::Delete, "/api/v1/auth/token")));
  EXPECT_EQ(run(dwen::core::session::get_bootstrap(session, "/api/v1/bootstrap")).error(),
            (api::ApiError{"Not signed in.", 401}));
  EXPECT_EQ(run(dwen::core::session::get_bootstrap(anonymous, "/api/v1/bootstrap")).error().status,
            401);
}

TEST_F(Accounts, RegistrationIdentityAndProfile) {
  const auto anonymous = api::connect(server.url(), std::nullopt);
  const std::string email = "grace@example.com";
  // The secret is derived for an address that has no account yet, so the prelogin must answer for
  // unknown emails too. The later sign-in asks again and has to arrive at the same secret.
  const auto registered = run(api::post_signed(anonymous, "/api/v1/auth/register",
                                               json::object{{"name", "Grace Hopper"},
                                                            {"email", email},
                                                            {"auth", auth(anonymous, email, "pw")},
                                                            {"device", "Dwen desktop on test"}}));
  ASSERT_TRUE(registered.has_value()) << registered.error().message;
  EXPECT_EQ(registered->user.name, "Grace Hopper");
  EXPECT_FALSE(registered->identity.public_key.has_value());

  const auto again = run(api::post_signed(
      anonymous, "/api/v1/auth/register",
      json::object{{"name", "G"}, {"email", email}, {"auth", "x"}, {"device", "d"}}));
  EXPECT_EQ(again.error(), (api::ApiError{"That email is already registered.", 409}));

  const auto session = api::with_token(anonymous, registered->token);
  const auto uploaded = run(api::put_identity(
      session,
      json::object{{"public_key", "pub"}, {"signing_key", "sig"}, {"key_backup", "backup"}}));
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error().message;
  // The first upload of keys counts as version 1.
  EXPECT_EQ(uploaded->keys_version, 1);
  const auto fetched = run(api::send_identity(session, api::Method::Get));
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(*fetched, *uploaded);
  EXPECT_EQ(fetched->key_backup, "backup");

  const auto changed =
      run(api::send_me(session, api::Method::Patch, "/api/v1/me",
                       json::object{{"title", "Rear admiral"}, {"notify", "mentions"}}));
  ASSERT_TRUE(changed.has_value()) << changed.error().message;
  EXPECT_EQ(changed->title, "Rear admiral");
  EXPECT_EQ(changed->notify_level(), "mentions");
  // Changing the profile leaves the version of the keys as it was.
  EXPECT_EQ(changed->keys_version, 1);

  // The signed-in person signs in again with the same password from a second device.
  const auto second = sign_in(anonymous, email, "pw");
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->identity.key_backup, "backup");
  // One token from the registration and one from the second sign-in: the newer does not replace
  // the older.
  EXPECT_EQ(dwen.tokens_of(second->user.id).size(), 2u);
}

}  // namespace
