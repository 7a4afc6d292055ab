// One person against the stateful fake server: a sealed message is found by the Search list
// through its blind tokens and opens as written; a click on the card opens its conversation;
// the channel directory joins a channel and opens it.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/testing/fake_conversations.hpp"
#include "dwen/testing/fake_live.hpp"
#include "dwen/testing/fake_search.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "messages/rich.hpp"
#include "navigation/navigator.hpp"
#include "shell/theme.hpp"
#include "shell/io.hpp"

namespace conv = dwen::core::conversation;
namespace keyring = dwen::core::keyring;
namespace codec = dwen::proto::codec;
using dwen::core::lists::ListKind;
using dwen::navigation::Navigator;
using dwen::testing::wait_until;

TEST(NavigationFlow, SearchFindsASealedMessageAndTheDirectoryJoins) {
  dwen::core::vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
  dwen::i18n::set_locale("en_US");
  {
    dwen::testing::FakeLive live;
    dwen::testing::FakeConversations fake(live);
    dwen::testing::FakeSearch search(live, fake);

    auto ctx = dwen::core::api::connect(live.url(), std::string("ann-token"));
    auto keys = std::make_shared<keyring::KeyringState>(
        ctx, 1, 1, codec::generate_key(), codec::generate_key(), dwen::core::trust::TrustState{});
    ASSERT_EQ(fake.add_user("ann", "ann-token", codec::encode_public_key(keys->ecdh.public_key()),
                            codec::encode_public_key(keys->sign.public_key())),
              1);
    const auto bob = fake.add_user("bob", "bob-token");
    const auto general = fake.add_conversation("general", "channel", {1});
    const auto design = fake.add_conversation("design", "channel", {bob});

    Navigator nav;
    nav.set_session({ctx, std::string("srv"), keys, 1});

    // Sent on the I/O runtime that the view's jobs use, which also drives the shared client.
    for (const char *text : {"The quarterly report is ready", "Lunch at noon?"}) {
      std::optional<dwen::core::api::Result<conv::ChatMessage>> posted;
      dwen::io::run_io(
          &nav, conv::send_message(ctx, keys, general, std::nullopt, false, text, {}, {}),
          [&](dwen::core::api::Result<conv::ChatMessage> result) { posted = std::move(result); });
      ASSERT_TRUE(wait_until([&] { return posted.has_value(); }));
      ASSERT_TRUE(posted->has_value()) << (*posted).error().message;
    }
    std::vector<qint64> opened;
    QObject::connect(&nav, &Navigator::openConversationRequested,
                     [&](qint64 id) { opened.push_back(id); });

    // A word's beginning finds the message; it opens with the key the keyring holds.
    nav.openSearch();
    nav.setSearchText("quarter");
    nav.submitSearch();
    ASSERT_TRUE(wait_until([&] { return nav.list_state().rows.has_value(); }))
        << nav.errorText().toStdString();
    ASSERT_EQ(nav.list_state().rows->size(), 1u);
    const auto &entry = nav.list_state().rows->front().entries.front();
    const auto *rich = std::get_if<conv::MessageBody::Rich>(&entry.body.value);
    ASSERT_NE(rich, nullptr);
    EXPECT_EQ(rich->text, "The quarterly report is ready");
    const auto card_entry = nav.card_entries(0)[0].toMap();
    EXPECT_EQ(card_entry["text"].toString(), "The quarterly report is ready");
    // The card draws the body as the message list does: one paragraph block of the rich text.
    const auto body = card_entry["message"].toMap();
    EXPECT_EQ(body["bodyKind"].toString(), "rich");
    EXPECT_EQ(body["blocks"].toList().size(), 1);
    EXPECT_EQ(body["id"].toLongLong(), entry.message.id);
    // A card on show takes a new palette at once: its body is built again with that palette.
    const auto card_text_colour = [&nav] {
      const auto message = nav.card_entries(0)[0].toMap()["message"];
      const auto lines = message.toMap()["blocks"].toList()[0].toMap()["lines"].toList();
      const auto *line = lines[0].value<dwen::rich::RichLine>().line();
      return line != nullptr && !line->runs.empty() ? std::optional(line->runs[0].colour)
                                                    : std::nullopt;
    };
    for (const auto &[key, palette] :
         {std::pair{"dark", &dwen::palette::dark}, std::pair{"light", &dwen::palette::light}}) {
      dwen::theme::set_theme(key, dwen::theme::Appearance::Light);
      EXPECT_EQ(card_text_colour(), palette->text_primary) << key;
    }
    ASSERT_EQ(search.searches().size(), 1u);
    EXPECT_EQ(search.searches()[0].at("q").as_string(), "");

    // Excluding the word leaves nothing.
    nav.setSearchText("quarter -report");
    nav.submitSearch();
    ASSERT_TRUE(wait_until([&] { return nav.list_state().rows.has_value(); }));
    EXPECT_TRUE(nav.list_state().rows->empty());
    EXPECT_TRUE(nav.statusText().startsWith("Nothing found."));

    nav.setSearchText("noon");
    nav.submitSearch();
    ASSERT_TRUE(wait_until([&] { return nav.list_state().rows.has_value(); }));
    ASSERT_EQ(nav.cards().size(), 1);
    nav.cardClicked(0);
    EXPECT_EQ(opened, std::vector<qint64>{general});
    EXPECT_EQ(nav.listKind(), 255);

    // The directory: the channel not joined yet is joined, then opened.
    nav.openList(static_cast<int>(ListKind::Channels));
    ASSERT_TRUE(wait_until([&] { return nav.channel_directory().has_value(); }))
        << nav.errorText().toStdString();
    ASSERT_EQ(nav.directory().size(), 2);
    bool offered = false;
    for (const auto &row : nav.directory()) {
      const auto map = row.toMap();
      if (map["id"].toLongLong() == design) {
        offered = !map["joined"].toBool();
      }
    }
    EXPECT_TRUE(offered);
    nav.directoryRowClicked(design, false);
    ASSERT_TRUE(wait_until([&] { return opened.size() == 2; })) << nav.errorText().toStdString();
    EXPECT_EQ(opened.back(), design);
    ASSERT_TRUE(nav.conversations().contains(design));
    EXPECT_TRUE(nav.conversations().at(design).membership.has_value());
  }
  dwen::core::vault::set_config_dir_for_tests(std::nullopt);
}
