// What the workspace shows in the pane's place and under the person's name, by kind, with the
// names the views use for them (`ListKind.Search`, `MeMenu.Closed` in QML).
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <utility>

#include "dwen/core/conversation/lists.hpp"

namespace dwen::workspace {

// The list views are the core's kinds (core::lists::ListKind); C++ uses those alone.
using core::lists::ListKind;

// The menu under the person's name. Stored as one byte: open 0, open with the pause choices 1,
// closed 2.
namespace me_menu_state {
Q_NAMESPACE
QML_NAMED_ELEMENT(MeMenu)
enum class MeMenu : std::uint8_t { Open = 0, Choices = 1, Closed = 2 };
Q_ENUM_NS(MeMenu)
}  // namespace me_menu_state
using me_menu_state::MeMenu;

// The core's list kinds by name for QML, value for value, and None (255) for the conversation
// pane. QML cannot read an enum that moc has not seen, so the names are given here once more,
// each from the core's own value.
namespace list_kind_names {
Q_NAMESPACE
QML_NAMED_ELEMENT(ListKind)
enum class Kind : std::uint8_t {
  Threads = std::to_underlying(core::lists::ListKind::Threads),
  Activity = std::to_underlying(core::lists::ListKind::Activity),
  Saved = std::to_underlying(core::lists::ListKind::Saved),
  Channels = std::to_underlying(core::lists::ListKind::Channels),
  People = std::to_underlying(core::lists::ListKind::People),
  Search = std::to_underlying(core::lists::ListKind::Search),
  None = 255,
};
Q_ENUM_NS(Kind)
}  // namespace list_kind_names

// The last of the core's kinds, for the views' bounds checks.
inline constexpr ListKind last_list_kind = ListKind::Search;

}  // namespace dwen::workspace
