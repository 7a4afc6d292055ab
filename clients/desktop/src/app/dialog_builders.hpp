// The dialogs opened over every workspace the app builds: the members, security-code, edit and
// delete dialogs (dialogs/open_dialogs.hpp) and the account settings, which find and keep the
// account's home through `home`.
#pragma once

#include <memory>

#include "settings/list_handoff.hpp"
#include "workspace/workspace.hpp"

namespace dwen::app {

// `home` none: no server is the account's home (a workspace built without the app view).
std::shared_ptr<const workspace::DialogBuilders>
make_dialog_builders(std::shared_ptr<const settings::AccountHome> home);

}  // namespace dwen::app
