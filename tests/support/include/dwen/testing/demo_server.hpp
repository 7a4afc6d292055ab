// The stateful demo server: one loopback server that signs people in and serves their
// bootstrap and own record (FakeDwen, inside a FakeHome), their conversations, messages, threads,
// reactions, keys and envelopes with the live stream at "/api/v1/ws" (FakeConversations on
// FakeLive), search over the blind tokens of the posts (FakeSearch), the Threads, Activity and
// Saved lists (FakeNavigation), and uploads and downloads (FakeFiles). A person's sign-in
// token and published identity reach every part, so the one session works for all of them.
//
// Live events go to the sessions they concern: a conversation's to its members, a read mark to
// the reader's own sessions, a changed person record ("user.updated") to everyone (their email
// only to themselves), and "session.ended" to the sessions a password change or a device
// sign-out ended. Every live connection gets the application ping at a steady interval. A live
// upgrade whose token the server does not know (never given out, ended, or lost with a restart)
// is refused with 401.
//
// With `info.home_domain` set the server is also a home for its accounts (their sealed server
// lists and passports, FakeHome); a server that trusts a home takes its passports, and the
// first join of a home account makes it a local account here, a member of the default channels,
// with the keys the passport names, so messages sealed for it open on both sides.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dwen/testing/fake_conversations.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_files.hpp"
#include "dwen/testing/fake_home.hpp"
#include "dwen/testing/fake_live.hpp"
#include "dwen/testing/fake_navigation.hpp"
#include "dwen/testing/fake_search.hpp"

namespace dwen::testing {

class DemoServer {
 public:
  struct Options {
    FakeDwen::Info info;
    std::uint16_t port = 0;                          // 0 takes a free one
    std::chrono::milliseconds ping_interval{30000};  // of the live stream's application ping
  };

  explicit DemoServer(Options options);
  ~DemoServer();
  DemoServer(const DemoServer &) = delete;
  DemoServer &operator=(const DemoServer &) = delete;

  std::string url() const { return live_.url(); }

  // A person who signs in with the password; gives their user id.
  std::int64_t add_user(const std::string &email, const std::string &password,
                        const std::string &name, bool admin = false);
  // A public channel with these members (the first its owner); gives its id. The first channel
  // added is the server's default channel.
  std::int64_t add_channel(const std::string &name, const std::string &topic,
                           const std::vector<std::int64_t> &members,
                           const std::string &purpose = {});
  // A direct conversation of two people.
  std::int64_t add_dm(std::int64_t a, std::int64_t b);

  // A sealed message added without a request (seeding a large world): stored as a post with
  // that body would be ("cipher", "mentions", "mention_all", "thread_id") and found by search
  // through its "tokens", without a live event; none when the conversations refuse it.
  std::optional<std::int64_t> add_sealed(std::int64_t conversation, std::int64_t user,
                                         const boost::json::object &sealed);

  // Takes the passports of that server, which must be a home (`info.home_domain`).
  void trust(const DemoServer &home);

  FakeDwen &dwen() { return home_.dwen(); }
  FakeHome &home() { return home_; }
  FakeConversations &conversations() { return conversations_; }
  FakeLive &live() { return live_; }
  FakeNavigation &navigation() { return navigation_; }

 private:
  std::optional<Scripted> account_route(const LoggedRequest &request);
  std::optional<std::int64_t> user_of(const LoggedRequest &request) const;
  // Makes the person a passport's join names a local account (once) and gives the join reply
  // as that account's sign-in reply.
  Scripted passport_joined(const LoggedRequest &request, Scripted joined);
  // Sends the changed record to every live connection: with its email to the person's own.
  void announce_user(const boost::json::object &user);
  // Tells everyone the person went away or came back ("presence"), and so lists them in a first
  // load's active people or not.
  void announce_presence(const boost::json::object &user);
  // Ends, for conversations and files too, the person's tokens the account part ended, and
  // tells their live connections the session is over.
  void end_lost_tokens(std::int64_t user);

  FakeLive live_;
  FakeHome home_;
  FakeFiles files_;
  FakeConversations conversations_;
  FakeSearch search_;
  FakeNavigation navigation_{conversations_};
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> users_;              // sign-in token to user id
  std::map<std::string, std::int64_t> passport_accounts_;  // home account to local user id
  bool default_taken_ = false;
};

}  // namespace dwen::testing
