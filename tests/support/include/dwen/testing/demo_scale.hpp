// A large demo world, seeded into a DemoServer in seconds: hundreds of channels and people, direct
// conversations, thousands of messages, threads, mentions, reactions and saved messages, a few
// long messages and one message with a crowd of reactions, all as Ada sees them. The four demo
// people (Ada, Alan, Grace, Edsger) sign in with the demo password as in the small demo; the
// others are a crowd with published identities who only write.
//
// Every message is sealed end to end as a client seals it (under its conversation's epoch, signed
// by its writer's identity, with its blind search tokens), but without a request each: the epochs
// are made through Ada's keyring over the API, then the messages are sealed here and stored
// directly. Message times grow with their ids however many there are.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/run.hpp"

namespace dwen::testing {

// How large the world is. Each figure is what Ada's list of it holds.
struct ScaleOptions {
  int people = 500;       // everyone, the four demo people included: People
  int channels = 300;     // all of them Ada's: the sidebar's channels and the directory
  int members = 500;      // of #everyone (at most `people`): the members dialog
  int dms = 50;           // Ada's direct conversations (at most `people` - 1)
  int messages = 10000;   // plain channel messages, a quarter of them Ada's
  int threads = 1000;     // threads Ada started or replied to: Threads
  int mentions = 1000;    // messages by others that mention Ada
  int reactions = 1000;   // reactions by others to Ada's messages (with mentions: Activity)
  int saved = 1000;       // messages Ada saved: Saved
  int long_messages = 4;  // in #random, the last one `long_bytes` long
  int long_bytes = 400 * 1024;
  int crowd_reactions = 1000;  // on one message of Grace's in #random
  friend bool operator==(const ScaleOptions &, const ScaleOptions &) = default;
};

// The world of the benchmark's small side: ten of each list (the sidebar's direct messages two).
ScaleOptions small_scale();

// `spec` as given to --scale: empty or "large" for the defaults, "small" for small_scale(), or
// comma-separated name=number changes to the defaults ("threads=2000,people=50"). Each figure
// is bounded; the error names what is wrong.
std::expected<ScaleOptions, std::string> parse_scale(std::string_view spec);

struct ScaleSeed {
  std::int64_t ada = 0, alan = 0, grace = 0, edsger = 0;
  std::vector<std::int64_t> people;    // every user id, Ada first
  std::vector<std::int64_t> channels;  // in the order made
  std::int64_t announcements = 0;      // the default channel, first by name: one message, read
  std::int64_t backend = 0;            // second by name: nobody has written there
  std::int64_t everyone = 0;           // the channel of `members` people, Ada its owner
  std::int64_t general = 0;
  std::int64_t random = 0;        // the long messages and the crowd's reactions
  std::vector<std::int64_t> dms;  // Ada's, with the crowd
  std::vector<std::int64_t> thread_roots;
  std::vector<std::int64_t> mentions;  // messages that mention Ada
  std::vector<std::int64_t> saved;     // in the order saved
  std::vector<std::int64_t> long_messages;
  std::int64_t crowded = 0;  // the message with the crowd's reactions
  std::size_t messages = 0;  // every message seeded, replies included
};

// Seeds the world into an empty server; throws when a step fails or the options are out of
// bounds. Messages sent after it carry the time of the clock.
ScaleSeed seed_scale(DemoServer &server, Runner &run, const ScaleOptions &options);

}  // namespace dwen::testing
