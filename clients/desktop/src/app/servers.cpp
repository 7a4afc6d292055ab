/*
 * Works out a server's rail badge from its open workspace. Without one, only the address and a
 * name derived from it are filled in. With one, the conversations are split into channels and
 * others, and the two groups feed the count differently.
 */
#include "app/servers.hpp"

#include "workspace/workspace.hpp"

namespace dwen::servers {

ServerBadge server_badge(std::string_view address, const workspace::Workspace *open) {
  ServerBadge badge;
  badge.address = std::string(address);
  if (open == nullptr) {
    badge.label = server_names::server_display_name("", address);
    return badge;
  }
  const auto sections = workspace::sidebar_sections(open->conversations());
  // A conversation without a membership counts as not muted. Muting only keeps it from setting the
  // unread flag; the sums below do not look at it.
  const auto muted = [](const core::conversation::Conversation *c) {
    return c->membership && c->membership->muted;
  };
  for (const auto *list : {&sections.channels, &sections.others}) {
    for (const auto *conversation : *list) {
      if (!badge.unread && conversation->unread > 0 && !muted(conversation)) {
        badge.unread = true;
      }
    }
  }
  // Channels add their mentions, the others all their unread messages: a channel with 5 unread and
  // 1 mention plus another conversation with 3 unread gives 4.
  for (const auto *channel : sections.channels) {
    badge.count += channel->mentions;
  }
  for (const auto *other : sections.others) {
    badge.count += other->unread;
  }
  badge.label = server_names::server_display_name(open->server().name, address);
  badge.icon = open->icon();
  return badge;
}

}  // namespace dwen::servers
