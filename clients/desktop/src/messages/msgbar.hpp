// The hover bar's buttons: one per action a row offers, each with its icon, its tooltip text
// (a catalogue key, looked up when shown) and an element id made of the English tooltip text and
// the message id, so the buttons of one message and of different messages never collide.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "messages/messages.hpp"

namespace dwen::msgbar {

using messages::MessageAction;

inline constexpr std::array<std::string_view, 4> icons{"thread", "emoji-add", "edit", "delete"};
inline constexpr std::array<std::string_view, 4> tooltips{"Reply in thread", "Add a reaction",
                                                          "Edit", "Delete"};

struct Button {
  MessageAction action;
  std::string id;  // "{English tooltip}-{message id}"
  std::string icon;
  std::string tooltip;  // looked up
  friend bool operator==(const Button &, const Button &) = default;
};

// One button per action, in the list's order.
std::vector<Button> hover_buttons(const std::vector<MessageAction> &actions,
                                  std::int64_t message_id);

}  // namespace dwen::msgbar
