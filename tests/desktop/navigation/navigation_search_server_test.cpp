// A search from the Search list with an epoch key held: the words go out as the blind tokens
// the core computes under that key, never as text.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/conversation/search.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/run.hpp"
#include "navigation/navigator.hpp"

namespace api = dwen::core::api;
namespace keyring = dwen::core::keyring;
namespace search = dwen::core::search;
namespace codec = dwen::proto::codec;
using dwen::core::lists::ListKind;
using dwen::navigation::Navigator;
using dwen::testing::FakeServer;
using dwen::testing::Scripted;

// Runs one search from the search box to the request body. A fake server answers with a fixed
// message, so the result only proves that the round trip ended. What matters is the body it
// received, which must equal what the core builds from the same query and keys.
TEST(NavigationSearch, WordsGoOutAsTheCoresBlindTokens) {
  dwen::core::vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
  {
    // The inner block destroys the navigator, the server and the runner before the config
    // directory is set again after it.
    dwen::testing::Runner run;
    FakeServer server;
    const std::int64_t me = 1;
    const auto ecdh = codec::generate_key();
    const auto sign = codec::generate_key();
    // The own published keys, which check the envelope's signature.
    server.route("GET", "/api/v1/users/1/keys",
                 Scripted::json(200, R"({"keys":[{"version":1,"public_key":")" +
                                         ecdh.public_key().text() + R"(","signing_key":")" +
                                         sign.public_key().text() + R"("}]})"));

    auto ctx = api::connect(server.url(), std::string("tok"));
    auto keys = keyring::new_keyring_state(ctx, me, 1, ecdh, sign);
    codec::SymmetricKey epoch_key;
    epoch_key.fill(7);
    // The key is wrapped for the own public key and signed with the own signing key, so this user
    // is both sender and receiver. Conversation 30 and epoch 1 must be the same in both calls.
    keyring::add_envelope(
        *keys, 30, 1,
        keyring::wrap_key(epoch_key, 30, 1, {ecdh.public_key().text(), me, 1}, {sign, me, 1})
            .value());

    server.route("POST", "/api/v1/search",
                 Scripted::json(200, R"({"messages":[{"id":5,"conversation_id":30,"user_id":)" +
                                         std::to_string(me) +
                                         R"(,"kind":"system","text":"lunch","created_at":)"
                                         R"("2026-06-01T10:00:00Z"}]})"));

    Navigator nav;
    nav.set_session({ctx, std::string("srv"), keys, me});
    nav.openSearch();
    nav.setSearchText("Lunch -dinner in:#general has:link");
    nav.submitSearch();
    // The search finishes later, so the test waits for rows and prints the error text if none
    // come.
    ASSERT_TRUE(dwen::testing::wait_until([&] { return nav.list_state().rows.has_value(); }))
        << nav.errorText().toStdString();
    ASSERT_EQ(nav.list_state().rows->size(), 1u);

    // What the core computes for the same query under the same keys.
    const auto gathered = run(search::gather_search_keys(keys));
    // One held epoch key gives one search key, which the token count per word below relies on.
    ASSERT_EQ(gathered.size(), 1u);
    std::vector<codec::SymmetricKeyView> views(gathered.begin(), gathered.end());
    const auto expected =
        search::request_body(search::parse_query("Lunch -dinner in:#general has:link"), views);

    std::optional<std::string> sent;
    // Other requests may be recorded too, so the path picks out the search.
    for (const auto &request : server.requests()) {
      if (request.path() == "/api/v1/search") {
        sent = request.body;
      }
    }
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, boost::json::serialize(expected));
    const auto body = boost::json::parse(*sent).as_object();
    // Only the filters stay readable in q. Of the two typed words, "Lunch" alone counts under
    // words, and the excluded "dinner" appears in neither.
    EXPECT_EQ(body.at("q").as_string(), "in:#general has:link");
    ASSERT_EQ(body.at("words").as_array().size(), 1u);
    EXPECT_EQ(body.at("words").as_array()[0].as_array().size(), 1u);  // one token per key
    EXPECT_EQ(body.at("link").as_array().size(), 2u);                 // http, www
    EXPECT_EQ(sent->find("lunch"), std::string::npos);
    EXPECT_EQ(sent->find("dinner"), std::string::npos);
  }
  dwen::core::vault::set_config_dir_for_tests(std::nullopt);
}
