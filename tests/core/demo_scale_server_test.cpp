// The large demo world as Ada finds it through the core: every list holds what was asked for,
// the bootstrap's unread and mention counts agree with the messages, every seeded message opens
// (sealed for her, signed by its writer), and message times grow with their ids past the first
// hour. The figures of --scale are read strictly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <boost/json/object.hpp>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/conversation/lists.hpp"
#include "dwen/core/api/members.hpp"
#include "dwen/core/session/bootstrap.hpp"
#include "dwen/i18n/time.hpp"
#include "dwen/testing/demo_scale.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace conv = dwen::core::conversation;
namespace lists = dwen::core::lists;
namespace keyring = dwen::core::keyring;
using dwen::testing::DemoPerson;
using dwen::testing::ScaleOptions;

// Zero stands both for a missing key and for a value of another kind, a double or an unsigned
// number included, so a caller cannot tell it from a stored 0.
std::int64_t int_at(const boost::json::object &o, std::string_view key) {
  const auto *v = o.if_contains(key);
  return v != nullptr && v->is_int64() ? v->as_int64() : 0;
}

// Figures unlike each other, so that a count taken from the wrong list shows.
ScaleOptions world() {
  // With 30 people and 25 members, for example, a member list that returned everybody would give
  // 30 and fail, where equal figures would hide the mix-up. The tests read the same figures back
  // through the fixture's options, so a new figure belongs here and not in a test.
  return ScaleOptions{.people = 30,
                      .channels = 12,
                      .members = 25,
                      .dms = 6,
                      .messages = 120,
                      .threads = 14,
                      .mentions = 9,
                      .reactions = 11,
                      .saved = 17,
                      .long_messages = 2,
                      .long_bytes = 64 * 1024,
                      .crowd_reactions = 40};
}

// One seeded world serves the whole suite, as making it for each test would repeat the costly
// seeding. That works because no test here posts, edits or marks anything read. A test that writes
// needs a server of its own, as the ScaleSeed tests have.
class ScaleWorld : public ::testing::Test {
 protected:
  // The order counts: seed_scale needs both the server and the runner, so they stand before the
  // seed is made.
  static void SetUpTestSuite() {
    run_ = new dwen::testing::Runner;
    server_ = new dwen::testing::DemoServer({});
    seed_ = new dwen::testing::ScaleSeed(dwen::testing::seed_scale(*server_, *run_, world()));
  }
  // The reverse of the order of making, so the server goes while the runner is still there.
  static void TearDownTestSuite() {
    delete seed_;
    delete server_;
    delete run_;
  }

  // Each call makes a fresh session at the shared server, with a context and keys of its own, so
  // tests do not hand state to one another through the person.
  DemoPerson ada() { return dwen::testing::sign_in_demo(*run_, server_->url(), "ada@example.com"); }

  // Static, because SetUpTestSuite runs before any fixture object exists. The pointers are null
  // until then and must not be used after TearDownTestSuite.
  static dwen::testing::Runner *run_;
  static dwen::testing::DemoServer *server_;
  static dwen::testing::ScaleSeed *seed_;
  // These references are bound when the fixture object is made for a test, after the suite's
  // set-up has filled the pointers. They let the tests write run(...) and server without a
  // dereference.
  dwen::testing::Runner &run = *run_;
  dwen::testing::DemoServer &server = *server_;
  const dwen::testing::ScaleSeed &seed = *seed_;
  const ScaleOptions options = world();
};
dwen::testing::Runner *ScaleWorld::run_ = nullptr;
dwen::testing::DemoServer *ScaleWorld::server_ = nullptr;
dwen::testing::ScaleSeed *ScaleWorld::seed_ = nullptr;

TEST_F(ScaleWorld, EveryListHoldsWhatWasAskedFor) {
  DemoPerson me = ada();
  ASSERT_EQ(me.id, seed.ada);
  // The first load carries people, conversations and counts together, so the checks up to the
  // directory read this one answer.
  const auto boot = run(dwen::core::session::get_bootstrap(me.ctx, "/api/v1/bootstrap"));
  ASSERT_TRUE(boot.has_value()) << boot.error().message;
  EXPECT_EQ(boot->users.size(), std::size_t(options.people)) << "People";
  std::size_t channels = 0, directs = 0;
  for (const auto &c : boot->conversations) {
    // Ada must be a member of each conversation she is given, channels and direct messages alike.
    // Of the 18 expected, 12 are counted as channels and 6 as directs.
    ASSERT_TRUE(c.membership.has_value()) << c.id;
    (c.is_channel() ? channels : directs) += 1;
    // Checked in both directions: #announcements must be a default channel, and no other
    // conversation may be one.
    EXPECT_EQ(c.is_default, c.id == seed.announcements) << c.id;
  }
  EXPECT_EQ(channels, std::size_t(options.channels)) << "the sidebar's channels";
  EXPECT_EQ(directs, std::size_t(options.dms)) << "the sidebar's direct messages";

  const auto directory = run(conv::list_channels(me.ctx));
  ASSERT_TRUE(directory.has_value()) << directory.error().message;
  EXPECT_EQ(directory->size(), std::size_t(options.channels));
  // This channel holds 25 of the 30 people, so a list of members that ignored membership would
  // show here.
  const auto members = run(dwen::core::members::list_members(me.ctx, seed.everyone));
  ASSERT_TRUE(members.has_value()) << members.error().message;
  EXPECT_EQ(members->size(), std::size_t(options.members));

  // Threads: each one Ada's or answered by her, a root and two replies, newest reply first.
  const auto threads = run(lists::threads(me.ctx));
  ASSERT_TRUE(threads.has_value()) << threads.error().message;
  ASSERT_EQ(threads->size(), std::size_t(options.threads));
  std::set<std::int64_t> roots;
  // Starts at the largest value so that the first thread passes. After that each thread's last
  // reply must have a smaller id than the one before it, which is how newest first is checked.
  std::int64_t newer = INT64_MAX;
  for (const auto &thread : *threads) {
    ASSERT_EQ(thread.messages.size(), 3u);
    roots.insert(thread.messages.front().id);
    EXPECT_TRUE(
        std::ranges::any_of(thread.messages, [&](const auto &m) { return m.user_id == seed.ada; }));
    EXPECT_LT(thread.messages.back().id, newer);
    newer = thread.messages.back().id;
    // The root is not counted among its replies: three messages in the thread, a reply count of 2.
    EXPECT_EQ(thread.messages.front().reply_count, 2);
  }
  // Compared as sets, since the order was checked by the replies above. A root listed twice would
  // leave the set one short and fail.
  EXPECT_EQ(roots, std::set<std::int64_t>(seed.thread_roots.begin(), seed.thread_roots.end()));

  // Activity: the mentions and the reactions to Ada's messages, nothing else.
  const auto activity = run(lists::activity(me.ctx));
  ASSERT_TRUE(activity.has_value()) << activity.error().message;
  std::size_t mentioned = 0, reacted = 0;
  for (const auto &item : *activity) {
    // The two kinds are told apart by whose message it is: a mention stands in a message by
    // somebody else, while a reaction is on Ada's own message and made by somebody else.
    if (std::holds_alternative<lists::ItemKind::Mentioned>(item.kind.value)) {
      ++mentioned;
      EXPECT_NE(item.messages.front().user_id, seed.ada);
    } else if (const auto *r = std::get_if<lists::ItemKind::Reacted>(&item.kind.value)) {
      ++reacted;
      EXPECT_EQ(item.messages.front().user_id, seed.ada);
      EXPECT_NE(r->user_id, seed.ada);
    }
  }
  EXPECT_EQ(mentioned, std::size_t(options.mentions));
  EXPECT_EQ(reacted, std::size_t(options.reactions));

  // Saved: the last saved first.
  const auto saved = run(lists::saved(me.ctx));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  std::vector<std::int64_t> ids;
  for (const auto &item : *saved) {
    ids.push_back(item.messages.front().id);
  }
  // The seed keeps its ids in the order they were saved, so the expected list is that order
  // reversed.
  std::vector<std::int64_t> expected(seed.saved.rbegin(), seed.saved.rend());
  EXPECT_EQ(ids, expected);
  // The comparison above would also hold if the seed itself had saved a message twice, so the ids
  // are checked for repeats on their own.
  EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), ids.size())
      << "each message saved once";
}

// The bootstrap's counts, gathered in one pass, against each conversation counted on its own:
// the messages by others after Ada's read mark, thread replies aside.
TEST_F(ScaleWorld, BootstrapCountsAgreeWithEachConversationsMessages) {
  DemoPerson me = ada();
  const auto boot = run(dwen::core::session::get_bootstrap(me.ctx, "/api/v1/bootstrap"));
  ASSERT_TRUE(boot.has_value()) << boot.error().message;
  // Taken straight from the server's store and not through the core, so the expected counts do not
  // depend on the code that makes the bootstrap.
  const auto messages = server.conversations().messages_of(seed.ada);
  std::int64_t unread_total = 0, mentions_total = 0;
  for (const auto &c : boot->conversations) {
    // Without a read mark the bound is 0, so every message with a positive id counts as unread.
    const auto mark = server.conversations().read_mark(seed.ada, c.id).value_or(0);
    std::int64_t unread = 0, mentions = 0;
    for (const auto &m : messages) {
      // Four things leave a message out: another conversation, a place in a thread, Ada as its
      // writer, or an id at or below her mark. The message the mark names is itself read.
      if (int_at(m, "conversation_id") != c.id || !m.at("thread_id").is_null() ||
          int_at(m, "user_id") == seed.ada || int_at(m, "id") <= mark) {
        continue;
      }
      ++unread;
      const auto &ids = m.at("mentions").as_array();
      // A message adds at most one, however often it names Ada. As this stands after the filter, a
      // mention she has read, or one inside a thread, is not counted.
      mentions += std::ranges::find(ids, boost::json::value(seed.ada)) != ids.end() ? 1 : 0;
    }
    EXPECT_EQ(c.unread, unread) << "conversation " << c.id;
    EXPECT_EQ(c.mentions, mentions) << "conversation " << c.id;
    unread_total += c.unread;
    mentions_total += c.mentions;
    // #announcements has been read and #backend has no messages, so both must show zero whatever
    // the count by hand gives.
    if (c.id == seed.announcements || c.id == seed.backend) {
      EXPECT_EQ(c.unread, 0);
      EXPECT_EQ(c.mentions, 0);
    }
  }
  // These totals keep the comparison above from passing on nothing: with every count at zero the
  // two sides would agree as well.
  EXPECT_GT(unread_total, 0) << "some conversations are left unread";
  EXPECT_LT(unread_total, std::int64_t(seed.messages)) << "most are read";
  EXPECT_GT(mentions_total, 0);
}

TEST_F(ScaleWorld, EverySeededMessageOpensForAda) {
  DemoPerson me = ada();
  // The envelopes come first, since load_page opens the bodies with what the keyring holds by
  // then.
  ASSERT_TRUE(run(keyring::fetch_envelopes(me.keys)).has_value());
  std::vector<std::int64_t> conversations = seed.channels;
  conversations.insert(conversations.end(), seed.dms.begin(), seed.dms.end());
  std::size_t opened = 0;
  for (std::int64_t id : conversations) {
    const auto page = run(conv::load_page(me.ctx, me.keys, id));
    ASSERT_TRUE(page.has_value()) << id << ": " << page.error().message;
    if (id == seed.backend) {
      EXPECT_TRUE(page->page.messages.empty()) << "nobody has written in #backend";
    } else if (id == seed.announcements) {
      EXPECT_EQ(page->page.messages.size(), 1u) << "#announcements holds its welcome only";
    } else {
      EXPECT_FALSE(page->page.messages.empty()) << id;
    }
    for (std::size_t i = 0; i < page->bodies.size(); ++i) {
      // The Rich alternative is the opened form. A body that could not be opened holds another
      // one, and its message and conversation are named in the failure.
      EXPECT_TRUE(std::holds_alternative<conv::MessageBody::Rich>(page->bodies[i].value))
          << "message " << page->page.messages[i].id << " of " << id;
      ++opened;
    }
  }
  // More than 60 of the 120 messages asked for must have been opened, so the loop cannot pass on
  // pages that came back nearly empty.
  EXPECT_GT(opened, std::size_t(options.messages) / 2);

  // A thread's replies open too.
  const auto thread = run(conv::load_thread(me.ctx, me.keys, seed.thread_roots.back()));
  ASSERT_TRUE(thread.has_value()) << thread.error().message;
  ASSERT_EQ(thread->messages.size(), 3u);
  for (const auto &body : thread->bodies) {
    EXPECT_TRUE(std::holds_alternative<conv::MessageBody::Rich>(body.value));
  }

  // #random: the long reads, the longest at its full size, and the crowd's reactions.
  const auto random = run(conv::load_page(me.ctx, me.keys, seed.random));
  ASSERT_TRUE(random.has_value()) << random.error().message;
  // Only opened messages are entered. For one that did not open, the lookup below yields 0 and the
  // size check fails.
  std::map<std::int64_t, std::size_t> lengths;
  std::int64_t crowd = 0;
  for (std::size_t i = 0; i < random->page.messages.size(); ++i) {
    const auto &m = random->page.messages[i];
    if (const auto *rich = std::get_if<conv::MessageBody::Rich>(&random->bodies[i].value)) {
      lengths[m.id] = rich->text.size();
    }
    if (m.id == seed.crowded) {
      for (const auto &r : m.reactions) {
        crowd += r.count;
        // Each emoji's group names its people, and there must be as many of them as its count
        // says. The counts of all groups then add up to the 40 asked for.
        EXPECT_EQ(r.user_ids.size(), std::size_t(r.count));
      }
    }
  }
  ASSERT_EQ(seed.long_messages.size(), 2u);
  // The last long message has the full 65536 bytes and the first one half of that, 32768.
  EXPECT_EQ(lengths[seed.long_messages.back()], std::size_t(options.long_bytes));
  EXPECT_EQ(lengths[seed.long_messages.front()], std::size_t(options.long_bytes / 2));
  EXPECT_EQ(crowd, options.crowd_reactions);
}

// The old seed's times ran "10:mm:ss" from the message id and came round again after an hour.
TEST(ScaleSeed, MessageTimesGrowWithTheirIdsPastTheFirstHour) {
  dwen::testing::Runner run;
  dwen::testing::DemoServer server({});
  auto options = dwen::testing::small_scale();
  options.messages = 4000;
  const auto seed = dwen::testing::seed_scale(server, run, options);
  const auto messages = server.conversations().messages_of(seed.ada);
  ASSERT_GT(messages.size(), 4000u);
  std::optional<dwen::i18n::Instant> last;
  std::int64_t last_id = 0;
  for (const auto &m : messages) {  // in id order
    const auto at = dwen::i18n::parse_rfc3339(m.at("created_at").as_string());
    ASSERT_TRUE(at.has_value()) << m.at("created_at");
    if (last) {
      // Strictly greater, so two neighbours with the same time fail too. It stops at the first bad
      // pair, because the later ones would be measured from a wrong time.
      ASSERT_GT(*at, *last) << "message " << int_at(m, "id") << " after " << last_id;
    }
    last = *at;
    last_id = int_at(m, "id");
  }
  const auto first = dwen::i18n::parse_rfc3339(messages.front().at("created_at").as_string());
  // Growing times alone could still all lie within one hour, so the span from first to last is
  // checked as well.
  EXPECT_GT(*last - *first, std::chrono::hours(1));

  // From here on the clock's time, as in the small demo.
  const auto now = dwen::i18n::parse_rfc3339("2026-12-16T16:45:07Z").value();
  // Set only after the seeding, so the seeded messages do not take this time. The lambda refers to
  // now, which must outlive the clock.
  dwen::i18n::ScopedClock clock([&] { return now; });
  DemoPerson alan = dwen::testing::sign_in_demo(run, server.url(), "alan@example.com");
  const auto posted = run(conv::send_message(alan.ctx, alan.keys, seed.backend, std::nullopt, false,
                                             "@ada the board meets at four", {}, {}));
  ASSERT_TRUE(posted.has_value()) << posted.error().message;
  EXPECT_EQ(posted->created_at, "2026-12-16T16:45:07Z");
}

TEST(ScaleSeed, ReadsItsFiguresStrictly) {
  const ScaleOptions large;
  // Takes the options by value, so an edit changes a copy and the preset it starts from stays as
  // it was for the next row.
  auto with = [](ScaleOptions o, auto edit) {
    edit(o);
    return o;
  };
  // A spec starts from a preset, the large one when none is named, and name=number parts change
  // single figures of it. So "small,saved=3" is the small world with three saved messages. The
  // people rows use 3 and 5001, one step outside each end of the range, and the last two rows are
  // valid numbers refused because of another figure, people.
  const struct {
    const char *spec;
    std::optional<ScaleOptions> expected;  // none: refused
    const char *error_holds;
  } cases[] = {
      {"", large, ""},
      {"large", large, ""},
      {"small", dwen::testing::small_scale(), ""},
      {"threads=2000,people=60,members=60",
       with(large, [](ScaleOptions &o) { o.threads = 2000, o.people = 60, o.members = 60; }), ""},
      {"small,saved=3", with(dwen::testing::small_scale(), [](ScaleOptions &o) { o.saved = 3; }),
       ""},
      {"threads=abc", std::nullopt, "threads takes a number"},
      {"threads=", std::nullopt, "threads takes a number"},
      {"threads=-1", std::nullopt, "threads takes a number from 0"},
      {"threads=1e3", std::nullopt, "threads takes a number"},
      {"people=3", std::nullopt, "people takes a number from 4 to 5000"},
      {"people=5001", std::nullopt, "people takes a number from 4 to 5000"},
      {"bogus=1", std::nullopt, "\"bogus=1\" is not small, large or name=number"},
      {"huge", std::nullopt, "\"huge\" is not small"},
      {"threads", std::nullopt, "is not small, large or name=number"},
      {"members=600", std::nullopt, "members is at most people"},
      {"dms=500", std::nullopt, "dms is at most people - 1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.spec);
    const auto parsed = dwen::testing::parse_scale(c.spec);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_TRUE(*parsed == *c.expected);
    } else {
      ASSERT_FALSE(parsed.has_value());
      // Only a part of the message is compared, so a row need hold no more than the words that
      // matter to it.
      EXPECT_NE(parsed.error().find(c.error_holds), std::string::npos) << parsed.error();
    }
  }
}

// Here the figures are set directly and not read from text, so seed_scale has to refuse them
// itself. It does so by throwing, where parse_scale returns an error.
TEST(ScaleSeed, RefusesAWorldItCannotMake) {
  // Each edit changes one figure of the small preset, so a refusal can be put down to that figure.
  // The crowd's 9 * 8 + 1 is 73, one more than the product.
  const struct {
    const char *name;
    void (*edit)(ScaleOptions &);
  } cases[] = {
      {"more saved than messages", [](ScaleOptions &o) { o.saved = 1000; }},
      {"more crowd reactions than people and emoji",
       [](ScaleOptions &o) { o.crowd_reactions = 9 * 8 + 1; }},
      {"fewer channels than the fixed ones", [](ScaleOptions &o) { o.channels = 5; }},
      {"more members than people", [](ScaleOptions &o) { o.members = 11; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new runner and server for each row, so that nothing a refused seeding may have begun is
    // there for the next one.
    dwen::testing::Runner run;
    dwen::testing::DemoServer server({});
    auto options = dwen::testing::small_scale();
    c.edit(options);
    EXPECT_THROW(dwen::testing::seed_scale(server, run, options), std::runtime_error);
  }
}

}  // namespace
