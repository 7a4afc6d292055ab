// A hostile server names its channels to read as others: the Channels directory, which loads
// its rows from the server itself, shows each name and purpose in the order it was written, and
// so does the conversation a join brings back.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/testing/fake_conversations.hpp"
#include "dwen/testing/fake_live.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "navigation/navigator.hpp"

namespace keyring = dwen::core::keyring;
namespace codec = dwen::proto::codec;
using dwen::core::lists::ListKind;
using dwen::navigation::Navigator;
using dwen::testing::wait_until;

// Three channels are put on the fake server, read back as directory rows matched by id, and the
// first is then joined. That covers both ways a server's record reaches the navigator.
TEST(NavigationHostileNames, TheDirectoryShowsChannelNamesAsWritten) {
  dwen::core::vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
  dwen::i18n::set_locale("en_US");
  {
    // The block ends before the config directory is set back, so everything declared in it is gone
    // by then. Locals go in reverse order: the navigator first, and FakeLive, which
    // FakeConversations is built on, last.
    dwen::testing::FakeLive live;
    dwen::testing::FakeConversations fake(live);
    auto ctx = dwen::core::api::connect(live.url(), std::string("ann-token"));
    auto keys = std::make_shared<keyring::KeyringState>(
        ctx, 1, 1, codec::generate_key(), codec::generate_key(), dwen::core::trust::TrustState{});
    // The id has to come out as 1, the literal the session below is set up with.
    ASSERT_EQ(fake.add_user("ann", "ann-token", codec::encode_public_key(keys->ecdh.public_key()),
                            codec::encode_public_key(keys->sign.public_key())),
              1);
    const auto bob = fake.add_user("bob", "bob-token");

    struct Attack {
      const char *what;
      std::string name;
      std::string purpose;
      std::string shown_name;
      std::string shown_purpose;
      // Filled in once the server has stored the channel; the initialisers below stop at the five
      // texts.
      std::int64_t id = 0;
    };
    // U+202E turns the text after it right to left, so "nimda-metsys" would read as
    // "system-admin"; the row must show the stored letters without the control. In the last case
    // ESC goes but the printable "[8m" stays, and the line feed becomes a space while U+0085 just
    // vanishes.
    std::vector<Attack> attacks = {
        {"an override reverses a name", "\u202Enimda-metsys", "\u202Enigol ot si siht",
         "nimda-metsys", "nigol ot si siht"},
        {"an isolate hides an override", "a\u2066\u202Eb\u2069c", "x\u2067y\u2069z", "abc", "xyz"},
        {"controls and breaks", "gen\x1B[8meral", "line\none\u0085two", "gen[8meral",
         "line onetwo"},
    };
    for (auto &a : attacks) {
      // The member list names bob and not ann, so the channel is one she still has to join.
      a.id = fake.add_conversation(a.name, "channel", {bob});
      fake.describe(a.id, "", a.purpose, false);
    }

    Navigator nav;
    nav.set_session({ctx, std::string("srv"), keys, 1});
    nav.openList(static_cast<int>(ListKind::Channels));
    // The optional tells a directory that has loaded from one still on its way, which an empty row
    // list could not.
    ASSERT_TRUE(wait_until([&] { return nav.channel_directory().has_value(); }))
        << nav.errorText().toStdString();
    // With the size equal and each id found below, there is exactly one row per channel.
    ASSERT_EQ(nav.directory().size(), static_cast<qsizetype>(attacks.size()));
    for (const auto &a : attacks) {
      bool found = false;
      for (const auto &row : nav.directory()) {
        const auto map = row.toMap();
        if (map["id"].toLongLong() == a.id) {
          found = true;
          EXPECT_EQ(map["name"].toString().toStdString(), a.shown_name) << a.what;
          EXPECT_EQ(map["purpose"].toString().toStdString(), a.shown_purpose) << a.what;
        }
      }
      EXPECT_TRUE(found) << a.what;
    }

    // Joining brings the channel's record back from the server: it is shown the same way.
    std::vector<qint64> opened;
    QObject::connect(&nav, &Navigator::openConversationRequested,
                     [&](qint64 id) { opened.push_back(id); });
    // The false says the row is not joined, so the click goes through the join request.
    nav.directoryRowClicked(attacks[0].id, false);
    ASSERT_TRUE(wait_until([&] { return !opened.empty(); })) << nav.errorText().toStdString();
    ASSERT_TRUE(nav.conversations().contains(attacks[0].id));
    // The held record itself has the shown name, not just a row drawn from it.
    EXPECT_EQ(nav.conversations().at(attacks[0].id).name, attacks[0].shown_name);
  }
  dwen::core::vault::set_config_dir_for_tests(std::nullopt);
}
