// What the pane shows: its header, the trust banner, the corner radius and the admin console's
// address check.
#include <gtest/gtest.h>

#include <vector>

#include "fake_effects.hpp"
#include "workspace/pane.hpp"

namespace dwen::workspace {
namespace {

using namespace testing;

// Checks the functions that decide what the pane shows, with no widgets involved. pane_header and
// trust_banner read the open conversation from a workspace state and ask a callback for the state
// of a person's keys; the helpers here build both, and this callback gives the same answer for any
// user. The remaining functions turn sizes and flags into a corner radius, a thread panel width or
// a number of buttons to drop, and are checked with tables around their limits.
TrustFlags flags(bool changed, bool renewed) {
  return
      [=](std::int64_t) { return core::trust::KeyFlags{.changed = changed, .renewed = renewed}; };
}

WorkspaceState with_open(Conversation c) {
  // The id has to be read before the conversation is moved into the state.
  const std::int64_t id = c.id;
  auto state = make_state({std::move(c)});
  state.open_conversation = id;
  return state;
}

TEST(PaneHeader, KindsAndButtons) {
  auto channel = conversation(1, "channel", "general");
  // A count of 0 is set explicitly because it differs from no count at all, which hides the
  // button, as the private conversation below shows.
  channel.member_count = 0;
  auto header = pane_header(with_open(channel), flags(false, false));
  EXPECT_EQ(header.title, "general");
  EXPECT_EQ(header.kind_icon, "hash");
  EXPECT_EQ(header.member_count, 0) << "a count of 0 still shows the button";
  EXPECT_FALSE(header.partner);

  auto lock = conversation(2, "private", "ops");
  EXPECT_EQ(pane_header(with_open(lock), {}).kind_icon, "lock");
  EXPECT_FALSE(pane_header(with_open(lock), {}).member_count) << "no count and no member list";

  auto group = conversation(3, "group");
  group.member_ids = std::vector<std::int64_t>{1, 2, 3};
  header = pane_header(with_open(group), flags(true, false));
  EXPECT_EQ(header.kind_icon, "");
  // No count was given, so it comes from the length of the member list.
  EXPECT_EQ(header.member_count, 3);
  EXPECT_FALSE(header.partner);

  auto dm = conversation(4, "dm");
  dm.member_ids = std::vector<std::int64_t>{1, 2};
  header = pane_header(with_open(dm), flags(true, false));
  EXPECT_FALSE(header.member_count);
  // The partner is the member who is not user 1. Groups get none, so their members' changed keys
  // don't reach the header.
  EXPECT_EQ(header.partner, 2);
  EXPECT_TRUE(header.keys_changed);
  EXPECT_FALSE(pane_header(with_open(dm), flags(false, true)).keys_changed);

  // The open id may name a conversation that is not held; the header then comes back empty.
  auto missing = make_state();
  missing.open_conversation = 404;
  header = pane_header(missing, flags(true, true));
  EXPECT_EQ(header.title, "");
  EXPECT_FALSE(header.member_count);
  EXPECT_FALSE(header.partner);
}

TEST(TrustBanner, Table) {
  auto dm = conversation(4, "dm");
  dm.member_ids = std::vector<std::int64_t>{1, 2};
  auto state = with_open(dm);
  EXPECT_FALSE(trust_banner(state, flags(false, false)));
  auto changed = trust_banner(state, flags(true, true));
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->changed) << "changed wins";
  EXPECT_EQ(
      changed->text,
      "Alan's keys changed in a way that is not expected. Check your security code with them.");
  auto renewed = trust_banner(state, flags(false, true));
  ASSERT_TRUE(renewed);
  EXPECT_FALSE(renewed->changed);
  EXPECT_EQ(renewed->text,
            "Alan's security code changed, usually because their password was reset.");
  state.users.erase(2);
  // With the user gone the text falls back to "This person's". Searching with rfind from position
  // 0 matches at the very start or not at all.
  EXPECT_EQ(trust_banner(state, flags(false, true))->text.rfind("This person's", 0), 0u);

  // It has the same two members as the dm, so the missing banner comes from the kind and not from
  // the member count.
  auto group = conversation(5, "group");
  group.member_ids = std::vector<std::int64_t>{1, 2};
  EXPECT_FALSE(trust_banner(with_open(group), flags(true, true)));
}

TEST(CornerRadius, Table) {
  EXPECT_EQ(corner_radius(true, false, false), 11);
  EXPECT_EQ(corner_radius(false, false, false), 0);
  EXPECT_EQ(corner_radius(true, true, false), 0);
  EXPECT_EQ(corner_radius(true, false, true), 0);
}

// The workspace's width (sidebar included) → the thread panel's width and whether the pane stays.
TEST(ThreadLayout, Table) {
  struct Case {
    int width;
    int panel;
    bool pane;
  };
  // The panel takes what remains after 636 px, up to 400: 1036 gives 400 and 1035 gives 399. Below
  // 320 the pane is hidden and just 276 px are set aside, so 955, which would leave 319, gives 955
  // - 276 = 679. At 200 the result stops at 0 instead of going negative.
  for (const Case c : {Case{1208, 400, true},  // the default window less the server rail
                       Case{1036, 400, true},  // the narrowest with the full panel
                       Case{1035, 399, true}, Case{956, 320, true},
                       Case{955, 679, false},  // too narrow for both: the pane gives way
                       Case{728, 452, false}, Case{648, 372, false}, Case{200, 0, false}}) {
    const ThreadLayout layout = thread_layout(c.width);
    EXPECT_EQ(layout.panel_width, c.panel) << c.width;
    EXPECT_EQ(layout.pane_shown, c.pane) << c.width;
  }
}

// The header row's width and the title's → how many buttons give way (members 62 px, security
// 34, search 34; the bookmark 34 gives way first, a hidden button counts 0).
TEST(HeaderButtons, TheNameKeepsItsRoom) {
  struct Case {
    const char *name;
    int room;
    int title;
    std::vector<int> widths;  // in the order they give way
    int dropped;
  };
  const std::vector<int> all{34, 62, 34, 34};
  // Each visible button costs its width plus a 12 px gap, and the title claims at most 160 px.
  // With 188 px and a title of 90, all four need 302 and three need 256, but security and search
  // need 90 + 24 + 68 = 182, so two drop. A hidden button must not cost a gap either: after the
  // bookmark goes, the row needs 182, while a gap for the hidden one would make it 194 and drop
  // another.
  const std::vector<Case> cases{
      {"wide: all stay", 800, 90, all, 0},
      {"exactly enough", 90 + 4 * 12 + 164, 90, all, 0},
      {"one px short: the bookmark goes", 90 + 4 * 12 + 163, 90, all, 1},
      {"the smallest window: search and security stay", 188, 90, all, 2},
      {"a long name keeps 160 px", 188, 400, all, 4},
      {"a long name and search", 218, 400, all, 3},
      {"no room even for search", 100, 90, all, 4},
      {"hidden members take no room", 188, 90, {34, 0, 34, 34}, 1},
      {"an empty title takes no room", 212, 0, all, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(header_buttons_dropped(c.room, c.title, c.widths, 12), c.dropped) << c.name;
  }
}

}  // namespace
}  // namespace dwen::workspace
