// A recording Effects for the workspace's appliers: every job it is asked for is kept, so a test
// decides when each one ends and in which order, by calling its applier itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/message.hpp"
#include "dwen/proto/codec.hpp"
#include "workspace/workspace_state.hpp"

namespace dwen::workspace::testing {

struct PageLoad {
  std::int64_t conversation;
  std::uint64_t generation;
};

struct ThreadLoad {
  std::int64_t root;
  std::uint64_t generation;
};

struct Opened {
  ChatMessage message;
  bool is_new;
  bool top_level;
};

class FakeEffects : public Effects {
 public:
  std::vector<PageLoad> pages;
  std::vector<std::pair<std::int64_t, std::int64_t>> read_marks;
  std::vector<std::int64_t> scheduled_read_marks;
  std::vector<Opened> opened;
  std::vector<std::pair<std::int64_t, std::vector<ChatMessage>>> reopened;
  std::vector<std::uint64_t> resyncs;
  int key_answer_count = 0;
  std::vector<std::int64_t> trust_lookups;
  std::vector<ThreadLoad> threads;
  std::vector<SendRequest> sends;
  std::vector<std::pair<std::int64_t, bool>> follows;
  std::vector<std::string> icons;
  std::vector<notifications::Notification> notifications;
  std::string placeholder[2];
  std::vector<ComposerSlot> focused;
  bool empty[2] = {true, true};
  std::vector<std::pair<ComposerSlot, Draft>> restored;
  std::vector<std::pair<ComposerSlot, std::string>> dropped;  // local ids taken out again

  void load_page(std::int64_t c, std::uint64_t g) override { pages.push_back({c, g}); }
  void mark_read(std::int64_t c, std::int64_t m) override { read_marks.emplace_back(c, m); }
  void schedule_read_mark(std::int64_t c) override { scheduled_read_marks.push_back(c); }
  void open_message(ChatMessage m, bool n, bool t) override {
    opened.push_back({std::move(m), n, t});
  }
  void reopen_sealed(std::int64_t c, std::vector<ChatMessage> m) override {
    reopened.emplace_back(c, std::move(m));
  }
  void resync(std::uint64_t g) override { resyncs.push_back(g); }
  void key_answers() override { ++key_answer_count; }
  void trust_lookup(std::int64_t partner, std::string, std::string) override {
    trust_lookups.push_back(partner);
  }
  void load_thread(std::int64_t r, std::uint64_t g) override { threads.push_back({r, g}); }
  void send(SendRequest r) override { sends.push_back(std::move(r)); }
  void follow(std::int64_t r, bool f) override { follows.emplace_back(r, f); }
  void fetch_icon(std::string p) override { icons.push_back(std::move(p)); }
  // An icon dropped shows in `icons` as an empty address.
  void drop_icon() override { icons.emplace_back(); }
  void notify(notifications::Notification n) override { notifications.push_back(std::move(n)); }
  void set_placeholder(ComposerSlot s, std::string t) override {
    placeholder[static_cast<int>(s)] = std::move(t);
  }
  void focus_composer(ComposerSlot s) override { focused.push_back(s); }
  bool composer_empty(ComposerSlot s) const override { return empty[static_cast<int>(s)]; }
  void restore_draft(ComposerSlot s, Draft d) override { restored.emplace_back(s, std::move(d)); }
  void drop_restored(ComposerSlot s, const std::string &id) override {
    dropped.emplace_back(s, id);
  }
};

inline core::keyring::Shared test_keyring(std::int64_t user = 1) {
  return std::make_shared<core::keyring::KeyringState>(
      core::api::ApiCtx{}, user, 1, proto::codec::generate_key(), proto::codec::generate_key(),
      core::trust::TrustState{});
}

inline User user(std::int64_t id, std::string name, std::string handle = {}) {
  User u;
  u.id = id;
  u.display_name = std::move(name);
  u.handle = handle.empty() ? u.display_name : std::move(handle);
  return u;
}

inline Conversation conversation(std::int64_t id, std::string kind, std::string name = {}) {
  Conversation c;
  c.id = id;
  c.kind = std::move(kind);
  c.name = std::move(name);
  c.membership = core::conversation::Membership{};
  return c;
}

inline ChatMessage message(std::int64_t id, std::int64_t conversation,
                           std::optional<std::int64_t> author = 2) {
  ChatMessage m;
  m.id = id;
  m.conversation_id = conversation;
  m.user_id = author;
  m.created_at = "2026-12-16T00:00:00Z";
  return m;
}

inline MessageBody rich(std::string text, std::size_t files = 0) {
  MessageBody::Rich body;
  body.text = std::move(text);
  for (std::size_t i = 0; i < files; ++i) {
    core::conversation::FileEntry file;
    file.id = static_cast<std::int64_t>(i + 1);
    body.files.push_back(file);
  }
  return MessageBody{body};
}

// A message of `author` with `local_id` as it comes out of opening: its body read `text`, its
// sealed body signed by `signer`'s identity (what the server cannot make: it may claim any author
// and local id, but signs with no one's key).
inline OpenedMessage sealed_post(std::int64_t id, std::int64_t conversation, std::int64_t author,
                                 std::string local_id, const core::keyring::KeyringState &signer,
                                 std::string text = "hi") {
  ChatMessage m = message(id, conversation, author);
  m.local_id = std::move(local_id);
  const proto::codec::SymmetricKey message_key{};
  m.cipher = core::message::seal(boost::json::object{{"text", text}}, message_key, conversation, 1,
                                 {signer.user_id, signer.keys_version, signer.sign});
  return OpenedMessage{std::move(m), rich(std::move(text))};
}

// A workspace of person 1 ("Ada") with a keyring, the users Ada, Alan (2) and Grace (3), and the
// conversations given.
inline WorkspaceState make_state(std::vector<Conversation> conversations = {}) {
  WorkspaceState state;
  state.connection.keyring = test_keyring(1);
  state.me = user(1, "Ada", "ada");
  state.users = {{1, state.me}, {2, user(2, "Alan", "alan")}, {3, user(3, "Grace", "grace")}};
  for (auto &c : conversations) {
    const std::int64_t id = c.id;
    state.conversations.emplace(id, std::move(c));
  }
  state.window_active = true;
  return state;
}

}  // namespace dwen::workspace::testing
