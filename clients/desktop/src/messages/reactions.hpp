// Reaction chips under a message and the toggle of one's own reaction. A toggle only sends its
// request; the chips change when the live event has been applied to the message.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/core/api/api.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/api/records.hpp"

namespace dwen::reactions {

using core::conversation::Reaction;
using core::records::User;

struct Chip {
  std::string id;  // "reaction-{message id}-{emoji}"
  std::string emoji;
  bool as_text = false;  // a ":name:" text at 13 px instead of a glyph
  std::string count;     // decimal, a minus sign for a negative count
  bool mine = false;     // the reader is among the reactors
  std::string tooltip;   // "{names} reacted with {emoji}"
  friend bool operator==(const Chip &, const Chip &) = default;
};

// One chip per reaction, in the message's order. Names are the known reactors' display names
// joined with ", "; unknown ids are left out.
std::vector<Chip> reaction_chips(const std::vector<Reaction> &reactions, std::int64_t message_id,
                                 std::optional<std::int64_t> reader,
                                 const std::map<std::int64_t, User> &users);

// The emoji the reader reacted with, for the picker's toggle.
std::vector<std::string> own_emoji(const std::vector<Reaction> &reactions,
                                   std::optional<std::int64_t> reader);

// Whether choosing an emoji adds a reaction (it is not among the reader's own).
bool adds(std::string_view emoji, const std::vector<std::string> &own);

// Sends toggles and reports their results.
class Toggler : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  void set_context(core::api::ApiCtx ctx) { ctx_ = std::move(ctx); }
  // POST (add) or DELETE (remove) of the emoji on the message; nothing is marked pending.
  void toggle(std::int64_t message_id, const std::string &emoji, bool add);

 signals:
  // Emitted once per toggle, on the UI thread, while this object lives; empty text on success.
  void done(std::int64_t message_id, const QString &error);

 private:
  core::api::ApiCtx ctx_;
};

}  // namespace dwen::reactions
