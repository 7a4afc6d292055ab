// The stateful demo server: one loopback server that signs people in and serves their
// bootstrap (FakeDwen), their conversations, messages, threads, reactions, keys and envelopes
// with the live stream at "/api/v1/ws" (FakeConversations on FakeLive), search over the blind
// tokens of the posts (FakeSearch), the Threads, Activity and Saved lists (FakeNavigation),
// and uploads and downloads (FakeFiles). A person's sign-in
// token and published identity reach every part, so the one session works for all of them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dwen/testing/fake_conversations.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_files.hpp"
#include "dwen/testing/fake_live.hpp"
#include "dwen/testing/fake_navigation.hpp"
#include "dwen/testing/fake_search.hpp"

namespace dwen::testing {

class DemoServer {
 public:
  struct Options {
    FakeDwen::Info info;
    std::uint16_t port = 0;  // 0 takes a free one
  };

  explicit DemoServer(Options options);
  ~DemoServer();
  DemoServer(const DemoServer &) = delete;
  DemoServer &operator=(const DemoServer &) = delete;

  std::string url() const { return live_.url(); }

  // A person who signs in with the password; gives their user id.
  std::int64_t add_user(const std::string &email, const std::string &password,
                        const std::string &name, bool admin = false);
  // A public channel with these members (the first its owner); gives its id.
  std::int64_t add_channel(const std::string &name, const std::string &topic,
                           const std::vector<std::int64_t> &members);
  // A direct conversation of two people.
  std::int64_t add_dm(std::int64_t a, std::int64_t b);

  FakeDwen &dwen() { return dwen_; }
  FakeConversations &conversations() { return conversations_; }
  FakeLive &live() { return live_; }
  FakeNavigation &navigation() { return navigation_; }

 private:
  std::optional<Scripted> account_route(const LoggedRequest &request);

  FakeLive live_;
  FakeDwen dwen_;
  FakeFiles files_;
  FakeConversations conversations_;
  FakeSearch search_;
  FakeNavigation navigation_{conversations_};
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> users_;   // sign-in token to user id
  std::map<std::int64_t, std::string> topics_;  // by channel id
  std::optional<std::int64_t> default_channel_;
};

}  // namespace dwen::testing
