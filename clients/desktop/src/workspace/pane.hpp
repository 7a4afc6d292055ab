// What the conversation pane shows of the open conversation: its header, the trust banner of a
// direct message, and the corner radius of the right-most column.
#pragma once

#include <span>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dwen/core/keys/trust.hpp"
#include "workspace/workspace_state.hpp"

namespace dwen::workspace {

struct PaneHeader {
  std::string title;                         // empty when no known conversation is open
  std::string kind_icon;                     // "hash", "lock" or empty
  std::optional<std::int64_t> member_count;  // the members button, when shown
  std::optional<std::int64_t> partner;       // the security button, for a DM partner
  bool keys_changed = false;                 // the security button shows "alert"
};

// `flags` reads the partner's trust marks (trust::key_flags in the program).
using TrustFlags = std::function<core::trust::KeyFlags(std::int64_t user)>;

PaneHeader pane_header(const WorkspaceState &state, const TrustFlags &flags);

struct TrustBanner {
  std::int64_t partner = 0;
  std::string text;
  bool changed = false;  // keys changed unexpectedly: danger colours, no dismiss button
};

// The words of a person's trust marks, none without a mark (changed wins): the banner's text,
// and the tooltip of the mark beside the person's name on each of their rows, in every
// conversation and list. A person missing from `users` is "This person".
std::optional<std::string> trust_words(const std::map<std::int64_t, User> &users, std::int64_t user,
                                       core::trust::KeyFlags marks);

// The mark beside the author's name on a row: its words (empty for no mark: no author, no reader
// of marks, or no mark) and whether they are the changed words, drawn in the danger colour.
struct RowTrustMark {
  std::string words;
  bool changed = false;
  friend bool operator==(const RowTrustMark &, const RowTrustMark &) = default;
};
RowTrustMark row_trust_mark(const std::map<std::int64_t, User> &users,
                            std::optional<std::int64_t> author, const TrustFlags &flags);

// Shown for a DM whose partner has the changed or the renewed mark; changed wins.
std::optional<TrustBanner> trust_banner(const WorkspaceState &state, const TrustFlags &flags);

// 11 for a window that draws its own frame and is neither maximized nor full screen, else 0.
int corner_radius(bool client_side_decorations, bool maximized, bool full_screen);

// How the open thread panel shares the workspace's width with the sidebar and the pane. The
// panel is 400 px wide beside a pane of at least 360 px; with less room it narrows down to
// 320 px, and where even that leaves the pane too narrow the pane gives way: the panel takes
// all the room right of the sidebar until the thread is closed.
inline constexpr int sidebar_width = 276;
inline constexpr int thread_panel_width = 400;
inline constexpr int thread_panel_min_width = 320;
inline constexpr int pane_min_width = 360;

struct ThreadLayout {
  int panel_width = 0;
  bool pane_shown = true;
};

// `workspace_width`: the width of the whole workspace, the sidebar included.
ThreadLayout thread_layout(int workspace_width);

// The pane's header bar in a narrow window: the conversation's name keeps its width up to
// `header_title_floor` px, and where the buttons right of it leave it less, they give way one
// by one in the order given (a button that is not shown counts 0 px and takes no gap). `room`
// is the width of the bar's row, `gap` the space before each button. Gives how many of the
// buttons, from the first, give way.
inline constexpr int header_title_floor = 160;
int header_buttons_dropped(int room, int title_width, std::span<const int> widths, int gap);

}  // namespace dwen::workspace
