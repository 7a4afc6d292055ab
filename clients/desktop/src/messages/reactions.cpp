/*
 * Builds the chips shown under a message from its reactions and the known users, and sends the
 * reader's own toggles. own_emoji lists what the reader has already used, and adds checks a chosen
 * emoji against such a list, which gives the kind of flag Toggler::toggle takes. The chip
 * functions keep no state; Toggler holds only the context its requests run with.
 */
#include "messages/reactions.hpp"

#include "dwen/i18n/text.hpp"

#include <algorithm>
#include <charconv>

#include "dwen/i18n/i18n.hpp"
#include "shell/io.hpp"

namespace dwen::reactions {

namespace {

using i18n::decimal;

}  // namespace

std::vector<Chip> reaction_chips(const std::vector<Reaction> &reactions, std::int64_t message_id,
                                 std::optional<std::int64_t> reader,
                                 const std::map<std::int64_t, User> &users) {
  std::vector<Chip> chips;
  chips.reserve(reactions.size());
  for (const auto &reaction : reactions) {
    Chip chip;
    chip.emoji = reaction.emoji;
    // The emptiness test has to come first, because front() on an empty string is undefined.
    chip.as_text = !reaction.emoji.empty() && reaction.emoji.front() == ':';
    chip.count = decimal(reaction.count);
    chip.mine = reader.has_value() &&
                std::ranges::find(reaction.user_ids, *reader) != reaction.user_ids.end();
    std::string names;
    // A flag rather than names.empty(), since a known user's display name may itself be empty: ""
    // followed by "Ann" gives ", Ann".
    bool first = true;
    for (const auto id : reaction.user_ids) {
      const auto found = users.find(id);
      if (found == users.end()) {
        continue;
      }
      if (!first) {
        names += ", ";
      }
      names += found->second.display_name;
      first = false;
    }
    chip.tooltip = i18n::fill_placeholders(i18n::t("{names} reacted with {emoji}"),
                                           {{"names", names}, {"emoji", reaction.emoji}});
    chip.id = "reaction-" + decimal(message_id) + "-" + reaction.emoji;
    chips.push_back(std::move(chip));
  }
  return chips;
}

std::vector<std::string> own_emoji(const std::vector<Reaction> &reactions,
                                   std::optional<std::int64_t> reader) {
  std::vector<std::string> own;
  if (!reader) {
    return own;
  }
  for (const auto &reaction : reactions) {
    if (std::ranges::find(reaction.user_ids, *reader) != reaction.user_ids.end()) {
      own.push_back(reaction.emoji);
    }
  }
  return own;
}

bool adds(std::string_view emoji, const std::vector<std::string> &own) {
  return std::ranges::find(own, emoji) == own.end();
}

void Toggler::toggle(std::int64_t message_id, const std::string &emoji, bool add) {
  // The message id is captured so that the result can be matched to its message when several
  // toggles are under way.
  io::run_io(this, core::conversation::toggle_reaction(ctx_, message_id, emoji, add),
             [this, message_id](core::api::Result<void> result) {
               emit done(message_id,
                         result ? QString() : QString::fromStdString(result.error().message));
             });
}

}  // namespace dwen::reactions
