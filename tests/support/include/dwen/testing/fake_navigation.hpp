// The Threads, Activity and Saved lists of the stateful fake server, gathered from the messages
// of the conversations a person belongs to, as a Dwen server gathers them:
//
//   GET /api/v1/threads   the threads the person started or replied to, newest reply first;
//                         "unread" counts the replies by others after the person's last post
//   GET /api/v1/activity  messages by others that mention the person, and reactions by others
//                         to the person's messages, newest message first
//   GET /api/v1/saved     the messages marked with `save`, the last saved first
//
// and the unread and mention counts of each conversation that the bootstrap gives.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dwen/testing/fake_conversations.hpp"

namespace dwen::testing {

class FakeNavigation {
 public:
  explicit FakeNavigation(FakeConversations &conversations) : conversations_(conversations) {}

  // Marks a message as saved by the person at the given RFC 3339 time.
  void save(std::int64_t user, std::int64_t message, std::string saved_at);

  // A conversation's counts for the person's bootstrap: the messages by others after their
  // read mark (thread replies aside), and how many of those mention them.
  struct Counts {
    std::int64_t unread = 0;
    std::int64_t mentions = 0;
  };
  // The counts of every conversation of the person's that has an unread message, by
  // conversation, gathered in one pass over their messages.
  std::map<std::int64_t, Counts> counts_of(std::int64_t user) const;

  // The answer to one of the three lists for the signed-in `user`; none for any other request.
  std::optional<Scripted> handle(const LoggedRequest &request, std::int64_t user) const;

 private:
  struct Saved {
    std::int64_t user = 0;
    std::int64_t message = 0;
    std::string at;
  };

  FakeConversations &conversations_;
  mutable std::mutex mutex_;
  std::vector<Saved> saved_;
};

}  // namespace dwen::testing
