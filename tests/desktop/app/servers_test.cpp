// The rail's operations on servers: hosts, labels, display names, letter tiles, badges and the
// icon's format.
#include "app/servers.hpp"
#include "app/dialog_builders.hpp"
#include "workspace/workspace.hpp"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace dwen::servers {
namespace {

// The host is what stands between the scheme, if there is one, and the next slash, with its port
// kept. A second "://" does not disturb this, and an address with no host gives empty strings. An
// address below /s/ on a Connect is labelled with "via".
TEST(Servers, HostsAndLabels) {
  struct Case {
    const char *address;
    const char *host;
    const char *label;
  };
  for (const Case &c : {
           Case{"https://chat.lakeside.org", "chat.lakeside.org", "chat.lakeside.org"},
           Case{"https://chat.lakeside.org:8443/", "chat.lakeside.org:8443",
                "chat.lakeside.org:8443"},
           Case{"lakeside.org/x", "lakeside.org", "lakeside.org"},
           Case{"https://connect.example/s/abc", "connect.example", "via connect.example"},
           Case{"https://a.example://b", "a.example", "a.example"},
           Case{"https://", "", ""},
       }) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(server_names::address_host(c.address), c.host);
    EXPECT_EQ(server_names::server_address_label(c.address), c.label);
  }
}

TEST(Servers, DisplayNames) {
  struct Case {
    const char *name;
    const char *address;
    const char *shown;
  };
  for (const Case &c : {
           Case{"  Lakeside Chat  ", "https://x.example", "Lakeside Chat"},
           Case{"   ", "https://chat.lakeside.org", "Lakeside"},
           Case{"DWEN", "https://connect.example/s/abc", "DWEN"},
           Case{"DWEN", "https://chat.lakeside.org", "Lakeside"},
           Case{"", "https://connect.example/s/abc", "Dwen"},
           Case{"", "https://app.im.org", "Im"},
           Case{"", "https://messages.org", "Messages"},
           Case{"", "https://chat.lakeside.org:8443", "Lakeside"},
           Case{"", "https://intranet", "intranet"},
           Case{"", "http://127.0.0.1:8080", "127.0.0.1"},
           Case{"", "http://[::1]:8080", "::1"},
           Case{"", "https://[2001:db8::7]/", "2001:db8::7"},
           Case{"", "https://www.\u00e9cole.fr", "\u00c9cole"},
           Case{"", "https://\u00dfchat.de", "SSchat"},
       }) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(server_names::server_display_name(c.name, c.address), c.shown);
  }
}

TEST(Servers, TilesTooltipsAndCounts) {
  EXPECT_EQ(server_names::tile_hue("https://"), 262) << "an empty host takes the first hue";
  // "ab": 97 * 31 + 98 = 3105, index 5.
  EXPECT_EQ(server_names::tile_hue("https://ab/x"), 290);
  EXPECT_NE(server_names::tile_hue("https://ab"), server_names::tile_hue("https://ab:1"))
      << "the port is part of the hash";
  EXPECT_EQ(server_names::rail_tooltip("Lakeside", "https://chat.lakeside.org:8443"),
            "Lakeside \u00b7 chat.lakeside.org:8443");
  // The host is left out when it would only repeat the name.
  EXPECT_EQ(server_names::rail_tooltip("intranet", "https://intranet"), "intranet");
  EXPECT_EQ(server_names::count_text(0), "0");
  EXPECT_EQ(server_names::count_text(99), "99");
  // Counts are exact up to 99 and cut off from 100, so the badge text is never longer than three
  // characters.
  EXPECT_EQ(server_names::count_text(100), "99+");
}

// Encodes a small image in memory. The sides differ so that swapped dimensions would show. If Qt
// has no writer for the format, nothing is written and the caller's check for empty bytes fails.
QByteArray encoded(const char *format) {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

TEST(Servers, IconsAreDecodedInTheFormatTheirBytesShow) {
  // Qt writes no GIF: a 1 × 1 one made by hand.
  const QByteArray gif =
      QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
  // The format is both what the bytes were made with and the name that image_format() must find
  // from the bytes alone.
  struct Case {
    const char *format;
    QByteArray bytes;
    QSize size;
  };
  for (const Case &c : {Case{"png", encoded("png"), {4, 3}}, Case{"jpeg", encoded("jpeg"), {4, 3}},
                        Case{"webp", encoded("webp"), {4, 3}}, Case{"gif", gif, {1, 1}}}) {
    SCOPED_TRACE(c.format);
    ASSERT_FALSE(c.bytes.isEmpty());
    // Passes the size explicitly, because image data may contain zero bytes that would end a C
    // string early. The view borrows from c.bytes.
    const std::string_view view(c.bytes.constData(), std::size_t(c.bytes.size()));
    EXPECT_EQ(server_names::image_format(view), c.format);
    EXPECT_EQ(server_names::decode_icon(view).size(), c.size);
  }
  EXPECT_EQ(server_names::image_format("<svg xmlns=...>"), std::nullopt);
  EXPECT_TRUE(server_names::decode_icon("not an image").isNull());
  // The signature is a valid PNG one but the rest is not, so recognising the format is not enough:
  // a failed decode has to give a null image.
  EXPECT_TRUE(server_names::decode_icon("\x89PNG\r\n\x1a\n broken").isNull());
}

core::conversation::Conversation conversation(std::int64_t id, std::string kind,
                                              std::int64_t unread, std::int64_t mentions,
                                              bool muted = false, bool hidden = false) {
  core::conversation::Conversation c;
  c.id = id;
  c.kind = std::move(kind);
  c.name = "c" + std::to_string(id);
  c.unread = unread;
  c.mentions = mentions;
  // The membership is optional and must be filled before its flags can be set.
  c.membership = core::conversation::Membership{};
  c.membership->muted = muted;
  c.membership->hidden = hidden;
  return c;
}

// A channel or private conversation adds its mentions, other kinds add their unreads, and hidden
// ones add nothing. Here 2 + 1 + 4 gives 7: the channel's 5 unreads and the hidden group's 3 are
// left out.
TEST(Servers, BadgesCountChannelMentionsAndOtherUnreads) {
  core::session::Bootstrap first;
  // A name of only spaces counts as none, so the label below has to come from the address.
  first.server.name = "  ";
  first.conversations = {
      conversation(1, "channel", 5, 2, true),  // muted: counted, no pill by itself
      conversation(2, "private", 0, 1), conversation(3, "dm", 4, 0, true),
      conversation(4, "group", 3, 9, false, true),  // hidden: not in the sidebar
  };
  std::unique_ptr<workspace::Workspace> open(workspace::Workspace::build(
      first, core::session::Session{}, dwen::app::make_dialog_builders(nullptr), nullptr));
  const ServerBadge badge = server_badge("https://chat.lakeside.org", open.get());
  EXPECT_EQ(badge.count, 2 + 1 + 4);
  // Muted conversations add to the count but do not set this flag, and the private one has no
  // unreads, so nothing here sets it.
  EXPECT_FALSE(badge.unread);
  EXPECT_EQ(badge.label, "Lakeside");

  // One unread message in a conversation that is neither muted nor hidden is enough to set the
  // flag.
  first.conversations.push_back(conversation(5, "dm", 1, 0));
  std::unique_ptr<workspace::Workspace> more(workspace::Workspace::build(
      first, core::session::Session{}, dwen::app::make_dialog_builders(nullptr), nullptr));
  EXPECT_TRUE(server_badge("https://chat.lakeside.org", more.get()).unread);

  // A server without an open workspace still gets a label from its address, with no count and no
  // icon.
  const ServerBadge closed = server_badge("https://chat.lakeside.org", nullptr);
  EXPECT_EQ(closed.count, 0);
  EXPECT_FALSE(closed.unread);
  EXPECT_TRUE(closed.icon.isNull());
  EXPECT_EQ(closed.label, "Lakeside");
}

}  // namespace
}  // namespace dwen::servers
