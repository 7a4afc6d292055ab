#include <algorithm>
#include <array>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/conversation/events.hpp"
#include "dwen/core/text/names.hpp"
#include "dwen/i18n/i18n.hpp"

namespace dwen::core::conversation {

namespace {

// Stands for the acting person's name while the line is made; the line is cut at it.
constexpr std::string_view name_marker = "\x01";

struct Template {
  std::string_view type;
  std::string_view in_channel;
  std::string_view elsewhere;
  std::string_view cleared_in_channel = {};  // for an empty value, where that reads differently
  std::string_view cleared_elsewhere = {};
};

constexpr std::array templates = {
    Template{"joined", "{name} joined", "{name} joined"},
    Template{"left", "{name} left", "{name} left"},
    Template{"removed", "{name} was removed", "{name} was removed"},
    Template{"renamed", "{name} renamed the channel to #{channel}",
             "{name} renamed the channel to #{channel}"},
    Template{"archived", "{name} archived the channel", "{name} archived the channel"},
    Template{"unarchived", "{name} unarchived the channel", "{name} unarchived the channel"},
    Template{"topic", "{name} set the channel topic: {topic}",
             "{name} set the conversation topic: {topic}", "{name} cleared the channel topic",
             "{name} cleared the conversation topic"},
    Template{"description", "{name} set the channel description: {description}",
             "{name} set the conversation description: {description}",
             "{name} cleared the channel description",
             "{name} cleared the conversation description"},
};

std::string without_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != name_marker[0]) {
      out.push_back(c);
    }
  }
  return out;
}

// The sentence of a known event with the name marker in place of the name; none for an event
// this client has no sentence for.
std::optional<std::string> sentence(const Event &event, bool in_channel) {
  for (const auto &t : templates) {
    if (t.type != event.type) {
      continue;
    }
    // The server's texts, without what would make them read as another.
    const std::string value = names::shown_name(without_markers(event.value));
    const std::string channel = names::shown_name(event.name);
    std::string_view key = in_channel ? t.in_channel : t.elsewhere;
    if (value.empty() && !t.cleared_in_channel.empty()) {
      key = in_channel ? t.cleared_in_channel : t.cleared_elsewhere;
    }
    return i18n::fill_placeholders(
        i18n::t(key),
        {{"name", name_marker}, {"channel", channel}, {"topic", value}, {"description", value}});
  }
  return std::nullopt;
}

}  // namespace

bool event_names_actor(const ChatMessage &message) {
  return message.event && std::any_of(templates.begin(), templates.end(), [&](const Template &t) {
           return t.type == message.event->type;
         });
}

EventText event_text(const ChatMessage &message, bool in_channel) {
  std::optional<std::string> text;
  if (message.event) {
    text = sentence(*message.event, in_channel);
  }
  if (!text) {
    // An event this client does not know, or none: a fixed line that names nobody. The server's
    // own text is not shown, since put after a person's name it would read as their words.
    return {"", i18n::t("Something changed in this conversation.")};
  }
  const auto at = text->find(name_marker);
  if (at == std::string::npos) {
    return {"", std::move(*text)};
  }
  return {text->substr(0, at), text->substr(at + name_marker.size())};
}

}  // namespace dwen::core::conversation
