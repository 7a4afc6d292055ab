// What the files of the Workspace share; only they include it. Jobs is the program's Effects:
// each runs through io::run_io and is applied while the workspace exists.
#pragma once

#include <QString>

#include <string>

#include "workspace/workspace.hpp"

namespace dwen::workspace {

// Reads the bytes as UTF-8, the encoding fromStdString expects.
inline QString qs(const std::string &text) {
  return QString::fromStdString(text);
}

// Being nested, it may use the private members of the Workspace, which it refers to but does not
// own, so it must not outlive it. A job's result comes back through Workspace::update into the
// matching applier of workspace_state, which may ask for further jobs in turn.
class Workspace::Jobs : public Effects {
 public:
  explicit Jobs(Workspace &w) : w_(w) {}

  // Both return copies of what the connection holds at the moment a job starts, so the running job
  // does not read the state from the I/O runtime. The keyring may be null, as its users in the
  // state check.
  core::api::ApiCtx api() const { return w_.state_.connection.api; }
  core::keyring::Shared keyring() const { return w_.state_.connection.keyring; }

  void load_page(std::int64_t conversation, std::uint64_t generation) override;
  void mark_read(std::int64_t conversation, std::int64_t message_id) override;
  void schedule_read_mark(std::int64_t conversation) override;
  void open_message(ChatMessage message, bool is_new, bool top_level) override;
  void reopen_sealed(std::int64_t conversation, std::vector<ChatMessage> messages) override;
  void resync(std::uint64_t generation) override;
  void key_answers() override;
  void trust_lookup(std::int64_t partner, std::string own, std::string other) override;
  void load_thread(std::int64_t root, std::uint64_t generation) override;
  void send(SendRequest request) override;
  void follow(std::int64_t root, bool following) override;
  void fetch_icon(std::string path) override;
  void drop_icon() override;
  void notify(notifications::Notification notification) override;
  void set_placeholder(ComposerSlot slot, std::string text) override;
  void focus_composer(ComposerSlot slot) override;
  bool composer_empty(ComposerSlot slot) const override;
  void restore_draft(ComposerSlot slot, Draft draft) override;
  void drop_restored(ComposerSlot slot, const std::string &local_id) override;

 private:
  Workspace &w_;
};

}  // namespace dwen::workspace
