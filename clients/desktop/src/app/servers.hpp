// What the rail shows of a server: its name, its icon and its count badge, read from its open
// workspace.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/server_names.hpp"

namespace dwen::workspace {
class Workspace;
}

namespace dwen::servers {

// What the rail shows of one server.
struct ServerBadge {
  std::string label;
  std::string address;
  QImage icon;  // null when the server is not open or has none
  std::int64_t count = 0;
  bool unread = false;
};

// The badge of a server entry: its open Workspace, or null for any other state.
ServerBadge server_badge(std::string_view address, const workspace::Workspace *open);

}  // namespace dwen::servers
