/*
 * Connects a workspace's requests for dialogs to the functions that build them, so the workspace
 * depends only on an interface. Each call is forwarded with the workspace it came from, and
 * editing and deleting share one builder told apart by an action value. The only state is the
 * account home, fixed at construction and used for settings alone.
 */
#include "app/dialog_builders.hpp"

#include <utility>

#include "dialogs/open_dialogs.hpp"
#include "settings/settings.hpp"

namespace dwen::app {

namespace {

class Builders final : public workspace::DialogBuilders {
 public:
  explicit Builders(std::shared_ptr<const settings::AccountHome> home) : home_(std::move(home)) {}

  void members(workspace::Workspace &workspace) const override {
    dwen::members::build_members(workspace);
  }
  void security_code(workspace::Workspace &workspace, std::int64_t user_id) const override {
    security_dialog::build_security_code(workspace, user_id);
  }
  void edit_message(workspace::Workspace &workspace,
                    const workspace::MessageListEntry &entry) const override {
    message_dialogs::message_action(workspace, message_dialogs::MessageAction::Edit, entry);
  }
  void delete_message(workspace::Workspace &workspace,
                      const workspace::MessageListEntry &entry) const override {
    message_dialogs::message_action(workspace, message_dialogs::MessageAction::Delete, entry);
  }
  // home_ may be null and is handed on unchecked, so build_settings has to accept that.
  void settings(workspace::Workspace &workspace) const override {
    settings::build_settings(workspace, home_);
  }

 private:
  std::shared_ptr<const settings::AccountHome> home_;
};

}  // namespace

// The result is shared and const, so one instance can serve several workspaces.
std::shared_ptr<const workspace::DialogBuilders>
make_dialog_builders(std::shared_ptr<const settings::AccountHome> home) {
  return std::make_shared<const Builders>(std::move(home));
}

}  // namespace dwen::app
