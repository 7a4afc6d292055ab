// The stateful conversation part of the fake Dwen server: people with their published keys,
// channels, private channels and direct conversations with their members, key epochs and the
// envelopes posted for them, messages with threads, edits, deletes, reactions, follows and read
// marks. Each envelope posted for a new epoch or shared goes live to its person as "keys.added".
// Every change is also sent as a live event to the open live connections of the FakeLive
// it serves from that it concerns: a conversation's changes to its members' connections, a read
// mark to the reader's own. Posts and edits sealed under an epoch other than the current one get
// 409. A post is taken once per local id: one that repeats its author's local id in the
// conversation gets the message the first made, and no event. Messages carry their local id.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "dwen/testing/fake_live.hpp"
#include "dwen/testing/fake_server.hpp"

namespace dwen::testing {

class FakeConversations {
 public:
  // Serves from the live server's plain requests; requests it does not know go to `fallback`.
  explicit FakeConversations(FakeLive &live, FakeServer::Handler fallback = {});
  // Stops serving: the live server answers 404 from then on.
  ~FakeConversations();
  FakeConversations(const FakeConversations &) = delete;
  FakeConversations &operator=(const FakeConversations &) = delete;

  // A person who signs requests with the token; keys published as version `keys_version`.
  std::int64_t add_user(const std::string &handle, const std::string &token,
                        const std::string &public_key = {}, const std::string &signing_key = {},
                        std::int64_t keys_version = 1);
  // A conversation of the given kind with these members (the first one its owner).
  std::int64_t add_conversation(const std::string &name, const std::string &kind,
                                const std::vector<std::int64_t> &members);
  // A channel's topic and purpose, and whether it is a default channel of the server.
  void describe(std::int64_t conversation, const std::string &topic, const std::string &purpose,
                bool is_default);
  // Adds a person to a conversation as a member, as joining does; false when either is unknown.
  bool add_member(std::int64_t conversation, std::int64_t user);
  // The conversations that are default channels.
  std::vector<std::int64_t> default_channels() const;

  // Where the people's records come from: the whole User record of an id (its "email" is left
  // out of what others see). Without one a person's record holds only their handle and keys.
  void set_profiles(std::function<std::optional<boost::json::object>(std::int64_t)> profiles);
  // Messages and edits from now on carry the time of the i18n clock; before this call they carry
  // the fixed times of a seed: the n-th message n seconds after 2026-01-05T10:00:00Z.
  void stamp_with_clock();

  // Another token of a person; their keys as published anew; the records of the
  // conversations they are a member of, as they see them.
  void add_token(const std::string &token, std::int64_t user);
  void remove_token(const std::string &token);
  void set_keys(std::int64_t user, const std::string &public_key, const std::string &signing_key,
                std::int64_t keys_version);
  boost::json::array conversations_of(std::int64_t user) const;

  // The next `count` posts are refused with 409 whatever their epoch.
  void refuse_posts(std::size_t count);

  std::int64_t current_epoch(std::int64_t conversation) const;
  std::optional<boost::json::object> message(std::int64_t id) const;
  // The messages of the conversations the person is a member of, oldest first.
  std::vector<boost::json::object> messages_of(std::int64_t user) const;
  // The same without a copy: `use` gets them while the store is locked, for a reply made of a
  // few of many messages.
  void with_messages_of(
      std::int64_t user,
      const std::function<void(const std::vector<const boost::json::object *> &)> &use) const;
  std::optional<bool> following(std::int64_t user, std::int64_t root) const;
  std::optional<std::int64_t> read_mark(std::int64_t user, std::int64_t conversation) const;

  // Seeding a large world without a request each: a message by a member, its "cipher",
  // "mentions", "mention_all" and "thread_id" as a post's body gives them (no live event is
  // sent); none when the conversation is unknown, the person not a member or the body holds no
  // cipher. A reply counts on its root as a posted one does.
  std::optional<std::int64_t> add_message(std::int64_t conversation, std::int64_t user,
                                          const boost::json::object &sealed);
  // A person's reaction; false when the message or the person is unknown, or it is there already.
  bool add_reaction(std::int64_t message, std::int64_t user, const std::string &emoji);
  void set_read_mark(std::int64_t user, std::int64_t conversation, std::int64_t message);
  // The person's read marks, by conversation.
  std::map<std::int64_t, std::int64_t> read_marks_of(std::int64_t user) const;
  std::size_t message_count() const;

  std::optional<Scripted> handle(const LoggedRequest &request);

 private:
  struct User {
    std::int64_t id = 0;
    std::string handle;
    std::string public_key;
    std::string signing_key;
    std::int64_t keys_version = 1;
  };
  struct Conv {
    boost::json::object record;                   // without membership and counts
    std::map<std::int64_t, std::string> members;  // user id to role
    std::int64_t current_epoch = 0;
  };
  struct EnvelopeRow {
    std::int64_t id = 0;
    std::int64_t conversation = 0;
    std::int64_t epoch = 0;
    std::int64_t user = 0;
    boost::json::value envelope;
  };

  std::optional<Scripted> handle_locked(const LoggedRequest &request, std::int64_t user);
  // Queues the event for every member of the conversation (sent after the request).
  void to_members(const Conv &c, const std::string &text);
  // Queues "conversation.updated" for every member but `except`, each with their own membership.
  void updated_to_members(const Conv &c, std::int64_t except);
  std::string stamp(std::int64_t n) const;
  // Stores a new message of the conversation from a post's fields and gives its id; with
  // `announce` its live events are queued for the members.
  std::int64_t insert_message(Conv &c, std::int64_t conversation, std::int64_t user,
                              const boost::json::object &fields, bool announce);
  boost::json::object conversation_for(const Conv &c, std::int64_t user) const;
  // Adding and removing members of a channel (fake_members.cpp).
  Scripted change_members(Conv &c, std::int64_t user, const LoggedRequest &request,
                          const std::vector<std::string> &parts);
  boost::json::object user_record(const User &u) const;

  FakeLive &live_;
  FakeServer::Handler fallback_;
  std::function<std::optional<boost::json::object>(std::int64_t)> profiles_;
  bool clock_stamps_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> tokens_;
  std::map<std::int64_t, User> users_;
  std::map<std::int64_t, Conv> conversations_;
  std::map<std::int64_t, boost::json::object> messages_;
  // The message each (conversation, author, local id) of a post made.
  std::map<std::tuple<std::int64_t, std::int64_t, std::string>, std::int64_t> local_ids_;
  std::vector<EnvelopeRow> envelopes_;
  std::map<std::pair<std::int64_t, std::int64_t>, bool> follows_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> read_marks_;
  std::size_t refuse_posts_ = 0;
  // Events for one person's live connections only, sent after the request (user id, event).
  std::vector<std::pair<std::int64_t, std::string>> addressed_;
  // Sends the addressed events to the connections signed with one of the person's tokens.
  void send_addressed(std::vector<std::pair<std::int64_t, std::string>> events);
  std::int64_t next_user_ = 1;
  std::int64_t next_conversation_ = 10;
  std::int64_t next_message_ = 100;
  std::int64_t next_envelope_ = 1;
};

}  // namespace dwen::testing
