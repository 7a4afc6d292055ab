// Server-side search for the stateful fake server: it remembers the blind tokens every posted
// message carries (an edit's tokens replace them, a deletion drops them) and answers POST /api/v1/search by matching the query's tokens against them,
// as a Dwen server does without ever seeing a word.
//
//   a message is found when every "words" entry has a token among the message's tokens, no
//   "exclude" entry has one, and (when "link" is not empty) one of the link tokens is there;
//   found messages come newest first, with the conversations they are in.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "dwen/testing/fake_conversations.hpp"
#include "dwen/testing/fake_live.hpp"

namespace dwen::testing {

class FakeSearch {
 public:
  // Serves the live server's plain requests through `conversations`, looking at its posts and
  // answering its searches.
  FakeSearch(FakeLive &live, FakeConversations &conversations);

  // Remembers the "tokens" of a sealed body for a message added without a post.
  void index(std::int64_t message, const boost::json::object &sealed);

  // The bodies of the searches received, in order.
  std::vector<boost::json::object> searches() const;

 private:
  std::optional<Scripted> handle(const LoggedRequest &request);
  Scripted search(const boost::json::object &body);

  FakeConversations &conversations_;
  mutable std::mutex mutex_;
  std::map<std::int64_t, std::set<std::string>> tokens_;  // by message id
  std::vector<boost::json::object> searches_;
};

}  // namespace dwen::testing
