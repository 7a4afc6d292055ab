/*
 * Works out a person's threads, activity, saved messages and unread counts from the conversations
 * fake, which stays the owner of the messages. Nothing derived is stored: each GET computes its
 * list afresh, and the only state held here is the list of saves, guarded by mutex_. The helpers
 * get pointers to messages inside a with_messages_of callback and copy what they return, so no
 * pointer is kept after it. Newest-first order depends on those messages coming oldest first.
 */
#include "dwen/testing/fake_navigation.hpp"

#include <algorithm>
#include <map>

#include <boost/json/array.hpp>

#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;
using detail::reply;

namespace {

// Gives 0 for a missing or non-integer member, so a malformed message compares as id or user 0
// instead of throwing.
std::int64_t int_at(const json::object &o, std::string_view key) {
  const auto *v = o.if_contains(key);
  return v != nullptr && v->is_int64() ? v->as_int64() : 0;
}

// No value means that the message is not a reply.
std::optional<std::int64_t> root_of(const json::object &m) {
  const auto *v = m.if_contains("thread_id");
  return v != nullptr && v->is_int64() ? std::optional(v->as_int64()) : std::nullopt;
}

bool mentions(const json::object &m, std::int64_t user) {
  const auto *v = m.if_contains("mentions");
  if (v == nullptr || !v->is_array()) {
    return false;
  }
  const auto &ids = v->as_array();
  return std::find(ids.begin(), ids.end(), json::value(user)) != ids.end();
}

// Each reads the messages in place and copies only those it gives.
json::array threads(const std::vector<const json::object *> &messages, std::int64_t user) {
  // Two maps are filled first, so a reply is matched to its root wherever the two stand in the
  // list.
  std::map<std::int64_t, const json::object *> roots;
  std::map<std::int64_t, std::vector<const json::object *>> replies;
  for (const auto *m : messages) {
    if (auto root = root_of(*m)) {
      replies[*root].push_back(m);
    } else {
      roots[int_at(*m, "id")] = m;
    }
  }
  // Newest reply first.
  std::vector<std::pair<std::int64_t, json::object>> found;
  for (const auto &[id, list] : replies) {
    const auto root = roots.find(id);
    // Replies whose root is not among the person's messages are left out.
    if (root == roots.end()) {
      continue;
    }
    // Writing the root or a reply makes the person part of the thread; other threads are not
    // given.
    bool part = int_at(*root->second, "user_id") == user;
    std::size_t unread = 0;
    json::array sent;
    for (const auto *r : list) {
      if (int_at(*r, "user_id") == user) {
        part = true;
        // Unread means the replies by others since the person's own last one, whatever the read
        // marks say: other, own, other, other gives 2.
        unread = 0;
      } else {
        ++unread;
      }
      sent.push_back(*r);
    }
    if (!part) {
      continue;
    }
    json::object thread;
    thread["root"] = *root->second;
    thread["replies"] = std::move(sent);
    thread["unread"] = static_cast<std::int64_t>(unread);
    // The id of the last reply is the sort key, so a thread moves up when it is answered.
    found.emplace_back(int_at(*list.back(), "id"), std::move(thread));
  }
  std::sort(found.begin(), found.end(),
            [](const auto &a, const auto &b) { return a.first > b.first; });
  json::array out;
  for (auto &[at, thread] : found) {
    out.push_back(std::move(thread));
  }
  return out;
}

json::array activity(const std::vector<const json::object *> &messages, std::int64_t user) {
  json::array out;
  // Others' messages can only give mentions and the person's own only reactions, so mentioning
  // oneself gives no item.
  for (auto at_m = messages.rbegin(); at_m != messages.rend(); ++at_m) {
    const json::object *m = *at_m;
    const auto at = detail::text_member(*m, "created_at");
    if (int_at(*m, "user_id") != user) {
      if (mentions(*m, user)) {
        out.push_back(json::object{{"kind", "mention"}, {"at", at}, {"message", *m}});
      }
      continue;
    }
    const auto *reactions = m->if_contains("reactions");
    if (reactions == nullptr || !reactions->is_array()) {
      continue;
    }
    for (const auto &r : reactions->as_array()) {
      if (!r.is_object()) {
        continue;
      }
      const auto emoji = detail::text_member(r.as_object(), "emoji");
      const auto *ids = r.as_object().if_contains("user_ids");
      // The conditional yields a copy of the array, or an empty one, which the loop keeps alive
      // while it runs.
      for (const auto &id : ids != nullptr && ids->is_array() ? ids->as_array() : json::array{}) {
        if (id.is_int64() && id.as_int64() != user) {
          // `at` is when the message was written, so a new reaction to an old message is placed
          // and dated with that message.
          out.push_back(json::object{{"kind", "reaction"},
                                     {"at", at},
                                     {"emoji", emoji},
                                     {"user_id", id.as_int64()},
                                     {"message", *m}});
        }
      }
    }
  }
  return out;
}

}  // namespace

// A conversation with nothing unread has no entry in the result, so callers must take a missing
// key as zero.
std::map<std::int64_t, FakeNavigation::Counts> FakeNavigation::counts_of(std::int64_t user) const {
  const auto marks = conversations_.read_marks_of(user);
  std::map<std::int64_t, Counts> out;
  // One pass over the person's messages, however many conversations they are in.
  for (const auto &m : conversations_.messages_of(user)) {
    const std::int64_t conversation = int_at(m, "conversation_id");
    const auto mark = marks.find(conversation);
    // Replies and the person's own messages do not count. With a mark of 10, message 10 is read
    // and 11 is unread; without a mark all the others' messages count.
    if (root_of(m) || int_at(m, "user_id") == user ||
        (mark != marks.end() && int_at(m, "id") <= mark->second)) {
      continue;
    }
    auto &counts = out[conversation];
    ++counts.unread;
    counts.mentions += mentions(m, user) ? 1 : 0;
  }
  return out;
}

// Appended in the order of the calls, which handle walks backwards to give the latest save first.
void FakeNavigation::save(std::int64_t user, std::int64_t message, std::string saved_at) {
  std::lock_guard lock(mutex_);
  saved_.push_back({user, message, std::move(saved_at)});
}

// No value means that the request is not one of these three GET paths and is left to the caller.
std::optional<Scripted> FakeNavigation::handle(const LoggedRequest &request,
                                               std::int64_t user) const {
  if (request.method != "GET") {
    return std::nullopt;
  }
  const std::string path = request.path();
  if (path == "/api/v1/threads") {
    json::array out;
    conversations_.with_messages_of(
        user, [&](const std::vector<const json::object *> &all) { out = threads(all, user); });
    return reply(200, json::object{{"threads", std::move(out)}});
  }
  if (path == "/api/v1/activity") {
    json::array out;
    conversations_.with_messages_of(
        user, [&](const std::vector<const json::object *> &all) { out = activity(all, user); });
    return reply(200, json::object{{"items", std::move(out)}});
  }
  if (path != "/api/v1/saved") {
    return std::nullopt;
  }
  // Copied so that mutex_ is not held during the call into conversations_.
  std::vector<Saved> saved;
  {
    std::lock_guard lock(mutex_);
    saved = saved_;
  }
  json::array items;
  conversations_.with_messages_of(user, [&](const std::vector<const json::object *> &all) {
    std::map<std::int64_t, const json::object *> visible;
    for (const auto *m : all) {
      visible.emplace(int_at(*m, "id"), m);
    }
    for (auto s = saved.rbegin(); s != saved.rend(); ++s) {
      if (s->user != user) {
        continue;
      }
      // A saved message that the person can no longer see is skipped, but the save stays and shows
      // again if the message does.
      if (const auto m = visible.find(s->message); m != visible.end()) {
        items.push_back(json::object{{"saved_at", s->at}, {"message", *m->second}});
      }
    }
  });
  return reply(200, json::object{{"items", std::move(items)}});
}

}  // namespace dwen::testing
