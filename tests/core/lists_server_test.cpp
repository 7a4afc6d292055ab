// The Saved, Activity and Threads lists and the Search list against the fake server.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/message.hpp"
#include "dwen/core/conversation/lists.hpp"
#include "dwen/core/conversation/search.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace api = dwen::core::api;
namespace lists = dwen::core::lists;
namespace search = dwen::core::search;
namespace keyring = dwen::core::keyring;
namespace message = dwen::core::message;
namespace codec = dwen::proto::codec;
using dwen::core::conversation::MessageBody;
using dwen::testing::FakeServer;
using dwen::testing::Runner;
using dwen::testing::Scripted;
using lists::ItemKind;
using lists::ListKind;

namespace {

// A deleted message opens the same way whatever keys are held, so the rows' bodies are known.
std::string message(int id, const std::string &created_at) {
  // The parts are joined without escaping, so created_at must not contain a quote or a backslash.
  // It need not be a real time, and some tests pass "T" or "T5".
  return R"({"id":)" + std::to_string(id) +
         R"(,"conversation_id":7,"user_id":3,"kind":"text","text":"",)" + R"("created_at":")" +
         created_at + R"(","deleted":true})";
}

// Runs the real list and search code over HTTP against a server local to the test, with a keyring
// that holds no conversation keys unless a test puts them in.
class Lists : public ::testing::Test {
 protected:
  void SetUp() override {
    dwen::core::vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
  }
  void TearDown() override { dwen::core::vault::set_config_dir_for_tests(std::nullopt); }

  Runner run;
  // The order of these members matters: ctx needs the server's url and keys needs ctx. Destruction
  // runs the other way round, so the server outlives both members.
  FakeServer server;
  api::ApiCtx ctx = api::connect(server.url(), std::string("tok"));
  keyring::Shared keys =
      keyring::new_keyring_state(ctx, 1, 1, codec::generate_key(), codec::generate_key());

  // Sets the reply for the kind's path and then loads the list. Any kind other than Saved and
  // Activity uses the threads path, so pass just these three. The route stays in place after the
  // call, and a later one for the same path takes over. The 9 is an arbitrary number that has to
  // come back in the tag.
  api::Result<lists::ListResult> load(ListKind kind, std::string body, unsigned status = 200) {
    const std::string path = kind == ListKind::Saved      ? "/api/v1/saved"
                             : kind == ListKind::Activity ? "/api/v1/activity"
                                                          : "/api/v1/threads";
    server.route("GET", path, Scripted::json(status, std::move(body)));
    return run(lists::load(ctx, keys, {kind, 9}));
  }
};

TEST_F(Lists, EntriesBecomeItemsInTheServersOrder) {
  const std::string m1 = message(1, "2026-01-01T10:00:00Z");
  const std::string m2 = message(2, "2026-01-02T10:00:00Z");
  const std::string m3 = message(3, "2026-01-03T10:00:00Z");

  // The first entry is an object with an unknown key, the second the positional form. Both hold
  // message 1 and still give two rows, since an entry is not merged with another of the same
  // message.
  auto saved = load(ListKind::Saved, R"({"items":[{"saved_at":"S1","message":)" + m1 +
                                         R"(,"extra":1},["S2",)" + m1 + R"(]],"more":true})");
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->tag, (lists::ListTag{ListKind::Saved, 9}));
  ASSERT_EQ(saved->rows.size(), 2u);
  EXPECT_EQ(saved->rows[0].item.time, "S1");
  EXPECT_EQ(saved->rows[1].item.time, "S2");
  EXPECT_EQ(saved->rows[1].item.messages[0].id, 1);
  EXPECT_EQ(saved->rows[0].item.kind, ItemKind{ItemKind::Saved{}});
  ASSERT_EQ(saved->rows[0].bodies.size(), 1u);
  // Comparing the index checks which kind of body it is without looking at its content.
  EXPECT_EQ(saved->rows[0].bodies[0].value.index(),
            MessageBody{MessageBody::Deleted{}}.value.index());

  // A reaction without emoji or user reads as "" and 0. The kind is matched by exact case:
  // "Reaction" becomes a mention, and its emoji and user are left out of the item.
  auto activity =
      load(ListKind::Activity,
           R"({"items":[{"kind":"reaction","at":"A1","emoji":"👍","user_id":4,"message":)" + m1 +
               R"(},{"kind":"reaction","at":"A2","message":)" + m2 +
               R"(},{"kind":"Reaction","at":"A3","emoji":"x","user_id":5,"message":)" + m3 +
               R"(},{"kind":"mention","at":"A4","message":)" + m3 + "}]}");
  ASSERT_TRUE(activity.has_value()) << activity.error().message;
  ASSERT_EQ(activity->rows.size(), 4u);
  EXPECT_EQ(activity->rows[0].item.kind, (ItemKind{ItemKind::Reacted{"👍", 4}}));
  EXPECT_EQ(activity->rows[1].item.kind, (ItemKind{ItemKind::Reacted{"", 0}}));
  EXPECT_EQ(activity->rows[2].item.kind, ItemKind{ItemKind::Mentioned{}});
  EXPECT_EQ(activity->rows[3].item.kind, ItemKind{ItemKind::Mentioned{}});
  EXPECT_EQ(activity->rows[3].item.time, "A4");

  // The last reply as sent gives the time, even when an earlier one is later.
  auto threads = load(ListKind::Threads, R"({"threads":[{"root":)" + m1 + R"(,"replies":[)" + m3 +
                                             "," + m2 + R"(],"unread":2},{"root":)" + m2 +
                                             R"(,"replies":[],"unread":0}]})");
  ASSERT_TRUE(threads.has_value()) << threads.error().message;
  ASSERT_EQ(threads->rows.size(), 2u);
  // The replies are sent as message 3 (January 3) and then message 2 (January 2), so the row takes
  // January 2. Its messages are the root followed by the replies as sent: 1, 3, 2.
  EXPECT_EQ(threads->rows[0].item.time, "2026-01-02T10:00:00Z");
  ASSERT_EQ(threads->rows[0].item.messages.size(), 3u);
  EXPECT_EQ(threads->rows[0].item.messages[0].id, 1);
  EXPECT_EQ(threads->rows[0].item.messages[1].id, 3);
  EXPECT_EQ(threads->rows[0].bodies.size(), 3u);
  EXPECT_EQ(threads->rows[0].item.kind, (ItemKind{ItemKind::Thread{2}}));
  // A thread without replies takes the time of its root, here message 2.
  EXPECT_EQ(threads->rows[1].item.time, "2026-01-02T10:00:00Z");
  EXPECT_EQ(threads->rows[1].item.messages.size(), 1u);

  auto empty = load(ListKind::Saved, R"({"items":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->rows.empty());

  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/api/v1/saved");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
}

// A view opens the first items before the others: the items opened in parts give the rows of
// the whole load, in order.
TEST_F(Lists, ItemsOpenedInPartsGiveTheRowsOfTheLoad) {
  std::string body = R"({"items":[)";
  for (int i = 1; i <= 5; ++i) {
    // The times S1 to S5 differ while the created_at values are all the same, so a row out of
    // place shows in its time.
    body += (i > 1 ? "," : "") + std::string(R"({"saved_at":"S)") + std::to_string(i) +
            R"(","message":)" + message(i, "2026-01-01T10:00:00Z") + "}";
  }
  body += "]}";
  const auto whole = load(ListKind::Saved, body);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  // Asks the same route again, which still answers with the body set by load.
  auto items = run(lists::items(ctx, ListKind::Saved));
  ASSERT_TRUE(items.has_value()) << items.error().message;
  ASSERT_EQ(items->size(), 5u);
  // The ranges are half open: entries 0 and 1 first, then 2 to 4, so none is opened twice or left
  // out.
  auto first = run(lists::open_items(keys, {items->begin(), items->begin() + 2}));
  auto rest = run(lists::open_items(keys, {items->begin() + 2, items->end()}));
  first.insert(first.end(), rest.begin(), rest.end());
  ASSERT_EQ(first.size(), whole->rows.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].item.time, whole->rows[i].item.time);
    EXPECT_EQ(first[i].item.messages, whole->rows[i].item.messages);
    EXPECT_EQ(first[i].bodies, whole->rows[i].bodies);
  }
  // The other kinds have no items.
  const auto none = run(lists::items(ctx, ListKind::People));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// The messages of a part's items open with their senders' keys, fetched side by side, each
// once: with every keys reply slow, each sender's request is on a connection of its own, and the
// bodies open as they would one after the other.
TEST_F(Lists, TheSendersKeysOfAPartAreFetchedAtOnceAndEachOnce) {
  constexpr std::int64_t conversation = 7;
  constexpr std::int64_t epoch = 2;
  // Any fixed key will do, as the messages below are sealed with keys derived from this same
  // value.
  codec::SymmetricKey epoch_key;
  epoch_key.fill(0x5a);
  const auto derived = message::derive_keys(epoch_key, conversation, epoch);
  {
    // With the derived keys already cached, opening a message of this conversation and epoch needs
    // no envelope from the server. The request counts at the end depend on that. The map is
    // written under its own lock, as elsewhere.
    std::lock_guard lock(keys->keys_mutex);
    keys->keys.insert_or_assign(keyring::Pair{conversation, epoch}, derived);
  }
  // Generates both key pairs as the person is created, so push_back({id}) is enough. The public
  // halves go into the server's reply and the private signing key seals the messages.
  struct Person {
    std::int64_t id;
    codec::PrivateKey ecdh = codec::generate_key();
    codec::PrivateKey sign = codec::generate_key();
  };
  std::vector<Person> people;
  for (const std::int64_t id : {20, 21, 22, 23}) {
    people.push_back({id});
    // The version given here has to be the one named in message::Sender below, so that the signing
    // key of a message is found in the reply.
    auto reply = Scripted::json(200, R"({"keys":[{"version":1,"public_key":")" +
                                         codec::encode_public_key(people.back().ecdh.public_key()) +
                                         R"(","signing_key":")" +
                                         codec::encode_public_key(people.back().sign.public_key()) +
                                         R"("}]})");
    // The delay keeps each reply pending while the other requests start. Fetches made one after
    // another could share an idle connection, and the connection count below would then come out
    // lower.
    reply.delay = std::chrono::milliseconds(400);
    server.route("GET", "/api/v1/users/" + std::to_string(id) + "/keys", std::move(reply));
  }
  std::int64_t next_id = 100;
  // Numbers the messages from 100 and puts the number in the text, so a body that ends up beside
  // the wrong message is noticed. user_id and conversation_id repeat what the seal was made with.
  auto sealed = [&](const Person &from) {
    dwen::core::conversation::ChatMessage m;
    m.id = next_id++;
    m.conversation_id = conversation;
    m.user_id = from.id;
    m.created_at = "2026-01-01T10:00:00Z";
    const boost::json::value payload = {{"text", "message " + std::to_string(m.id)}};
    m.cipher = message::seal(payload, derived.message_key, conversation, epoch,
                             message::Sender{from.id, 1, from.sign});
    return m;
  };
  // A thread of three senders, one more sender's saved message, and a thread of two known ones.
  std::vector<lists::ListItem> items = {
      {"T1", {sealed(people[0]), sealed(people[1]), sealed(people[0])}, {ItemKind::Thread{0}}},
      {"S1", {sealed(people[2])}, {ItemKind::Saved{}}},
      {"T2", {sealed(people[3]), sealed(people[1])}, {ItemKind::Thread{1}}},
  };
  // Six messages come from four senders: the first sender wrote twice in T1, and the second wrote
  // in both T1 and T2. Sharing therefore has to work within an item and across items.
  const auto rows = run(lists::open_items(keys, items));

  ASSERT_EQ(rows.size(), items.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].item.messages, items[i].messages);
    ASSERT_EQ(rows[i].bodies.size(), items[i].messages.size());
    for (std::size_t j = 0; j < rows[i].bodies.size(); ++j) {
      // A message that did not open would give another kind of body and a null pointer here; the
      // ASSERT stops before it is used.
      const auto *rich = std::get_if<MessageBody::Rich>(&rows[i].bodies[j].value);
      ASSERT_NE(rich, nullptr) << i << "/" << j;
      EXPECT_EQ(rich->text, "message " + std::to_string(items[i].messages[j].id));
    }
  }
  for (const auto &person : people) {
    EXPECT_EQ(server.requests("GET", "/api/v1/users/" + std::to_string(person.id) + "/keys").size(),
              1u)
        << person.id;
  }
  // The total equals the number of senders, so nothing besides their keys was requested.
  EXPECT_EQ(server.requests().size(), people.size());
  EXPECT_EQ(server.connections(), people.size());
}

// An entry that cannot be read is not skipped: the load gives no rows at all and one general error
// text. That error has no status, because the server did answer with 200.
TEST_F(Lists, ABadEntryFailsTheWholeList) {
  const std::string m = message(1, "T");
  const std::string nonsense = api::text_answer_nonsense();
  struct BadCase {
    ListKind kind;
    std::string body;
  };
  // An emoji or user_id that is null is refused, although leaving it out is accepted. The others
  // lack a required field, repeat a key, use another list's key, hold an id of the wrong type or
  // have text after the JSON.
  const std::vector<BadCase> bad = {
      {ListKind::Saved, R"({})"},
      {ListKind::Saved, R"({"items":null})"},
      {ListKind::Saved, R"({"items":[{"message":)" + m + "}]}"},
      {ListKind::Saved, R"({"items":[{"saved_at":"S"}]})"},
      {ListKind::Saved, R"({"items":[],"items":[]})"},
      {ListKind::Activity,
       R"({"items":[{"kind":"reaction","at":"A","user_id":null,"message":)" + m + "}]}"},
      {ListKind::Activity,
       R"({"items":[{"kind":"reaction","at":"A","emoji":null,"message":)" + m + "}]}"},
      {ListKind::Threads, R"({"threads":[{"root":)" + m + R"(,"replies":[]}]})"},
      {ListKind::Threads, R"({"items":[]})"},
      {ListKind::Threads, R"({"threads":[{"root":{"id":"x"},"replies":[],"unread":0}]})"},
      {ListKind::Threads, R"({"threads":[]} trailing)"},
  };
  for (const auto &c : bad) {
    auto result = load(c.kind, c.body);
    ASSERT_FALSE(result.has_value()) << c.body;
    EXPECT_EQ(result.error().message, nonsense) << c.body;
    EXPECT_FALSE(result.error().status.has_value());
  }
  // With an error status, the server's own text and the status reach the caller in place of the
  // general message.
  auto refused = load(ListKind::Activity, R"({"error":"Slow down."})", 429);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Slow down.");
  EXPECT_EQ(refused.error().status, 429);
}

TEST_F(Lists, SearchSendsTokensAndOpensThePage) {
  server.route("POST", "/api/v1/search",
               Scripted::json(200, R"({"messages":[)" + message(5, "T5") +
                                       R"(],"more":true,"page":0,"x":1})"));
  // The query is split up: "hello" goes to words, "-bye" to exclude, and the two filters stay
  // together in q. The tag returns the query as typed with its number 4.
  auto result = run(search::search(ctx, keys, {"hello -bye in:#general has:link", 4}));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->tag, (search::SearchTag{"hello -bye in:#general has:link", 4}));
  EXPECT_TRUE(result->page.more);
  ASSERT_EQ(result->opened.size(), 1u);
  EXPECT_EQ(result->opened[0].message.id, 5);

  // An empty keyring: every word goes out, with no tokens.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // One word gives one inner list, so [[]] means a single word for which the keyring yields no
  // tokens, and not an absence of words.
  EXPECT_EQ(boost::json::parse(requests[0].body),
            boost::json::parse(
                R"({"q":"in:#general has:link","words":[[]],"exclude":[[]],"link":[],"page":0})"));
  // The comparison above ignores the order of the keys; this one fixes the exact text sent.
  EXPECT_EQ(requests[0].body,
            R"({"q":"in:#general has:link","words":[[]],"exclude":[[]],"link":[],"page":0})");

  // A repeated key makes the whole answer unreadable, as with the lists, even though each value
  // alone would be valid.
  server.route("POST", "/api/v1/search", Scripted::json(200, R"({"more":true,"more":false})"));
  auto twice = run(search::search(ctx, keys, {"x", 5}));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message, api::text_answer_nonsense());
}

}  // namespace
