/*
 * Derives what the conversation pane shows from the workspace state, and how its parts fit from
 * plain widths; each function returns a value and leaves the state as it was. The header, the
 * banner and the row marks read a person's marks through the `flags` callback passed in, and do
 * without them when it is empty. The banner and the row marks both take their wording from
 * `trust_words`, so the two agree for the same person.
 */
#include "workspace/pane.hpp"

#include <algorithm>

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

namespace dwen::workspace {

PaneHeader pane_header(const WorkspaceState &state, const TrustFlags &flags) {
  PaneHeader header;
  if (!state.open_conversation) {
    return header;
  }
  auto it = state.conversations.find(*state.open_conversation);
  if (it == state.conversations.end()) {
    return header;
  }
  const Conversation &conversation = it->second;
  header.title = conversation_title(state, conversation);
  if (conversation.kind == "channel") {
    header.kind_icon = "hash";
  } else if (conversation.kind == "private") {
    header.kind_icon = "lock";
  }
  // A direct message gets no count. Otherwise the stated count wins over the size of the id list,
  // and with neither the field stays empty.
  if (conversation.kind != "dm") {
    if (conversation.member_count) {
      header.member_count = *conversation.member_count;
    } else if (conversation.member_ids) {
      header.member_count = static_cast<std::int64_t>(conversation.member_ids->size());
    }
  }
  header.partner = dm_partner(state, conversation.id);
  // Calling an empty `std::function` throws, so `flags` is tested first.
  if (header.partner && flags) {
    header.keys_changed = flags(*header.partner).changed;
  }
  return header;
}

std::optional<TrustBanner> trust_banner(const WorkspaceState &state, const TrustFlags &flags) {
  if (!state.open_conversation || !flags) {
    return std::nullopt;
  }
  auto partner = dm_partner(state, *state.open_conversation);
  if (!partner) {
    return std::nullopt;
  }
  // Read once, so that the text and `changed` come from the same marks.
  const auto marks = flags(*partner);
  auto words = trust_words(state.users, *partner, marks);
  if (!words) {
    return std::nullopt;
  }
  return TrustBanner{.partner = *partner, .text = std::move(*words), .changed = marks.changed};
}

std::optional<std::string> trust_words(const std::map<std::int64_t, User> &users, std::int64_t user,
                                       core::trust::KeyFlags marks) {
  if (!marks.changed && !marks.renewed) {
    return std::nullopt;
  }
  auto found = users.find(user);
  const std::string name =
      found == users.end() ? i18n::t("This person") : found->second.display_name;
  return i18n::fill_placeholders(
      marks.changed ? i18n::t("{name}'s keys changed in a way that is not expected. Check your "
                              "security code with them.")
                    : i18n::t("{name}'s security code changed, usually because their password "
                              "was reset."),
      {{"name", name}});
}

RowTrustMark row_trust_mark(const std::map<std::int64_t, User> &users,
                            std::optional<std::int64_t> author, const TrustFlags &flags) {
  if (!author || !flags) {
    return {};
  }
  const auto marks = flags(*author);
  auto words = trust_words(users, *author, marks);
  if (!words) {
    return {};
  }
  return RowTrustMark{std::move(*words), marks.changed};
}

int corner_radius(bool client_side_decorations, bool maximized, bool full_screen) {
  const int radius = client_side_decorations && !maximized && !full_screen ? 12 : 0;
  // The test keeps 0 at 0, where a plain subtraction would give -1.
  return radius > 1 ? radius - 1 : radius;
}

ThreadLayout thread_layout(int workspace_width) {
  // A workspace narrower than the sidebar leaves 0, not a negative panel width.
  const int room = std::max(0, workspace_width - sidebar_width);
  const int beside = room - pane_min_width;
  // At 956 px, 680 are left of the sidebar and 320 beside the pane, so both show; at 955 the panel
  // takes all 679.
  if (beside >= thread_panel_min_width) {
    return {std::min(beside, thread_panel_width), true};
  }
  return {room, false};
}

int header_buttons_dropped(int room, int title_width, std::span<const int> widths, int gap) {
  const auto cost = [gap](int width) { return width > 0 ? width + gap : 0; };
  int need = std::clamp(title_width, 0, header_title_floor);
  for (const int width : widths) {
    need += cost(width);
  }
  int dropped = 0;
  // Hidden buttons (width 0) free nothing but still count, as the result is a position in
  // `widths`. With title 200, widths 40, 0, 40, gap 8 and room 200, the need goes 256, 208, 208,
  // 160: 3 dropped.
  while (dropped < static_cast<int>(widths.size()) && need > room) {
    need -= cost(widths[static_cast<std::size_t>(dropped)]);
    ++dropped;
  }
  return dropped;
}

}  // namespace dwen::workspace
