// The key half of FakeKeys: published key versions, conversations with their epochs, envelope
// pages, key requests and shares.
#include "dwen/testing/fake_keys.hpp"

#include <algorithm>
#include <charconv>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace dwen::testing {

namespace json = boost::json;

namespace {

Scripted reply(unsigned status, const json::value &body) {
  return Scripted::json(status, json::serialize(body));
}

Scripted error(unsigned status, std::string_view text) {
  return reply(status, json::object{{"error", text}});
}

// The whole text must be a number: "12" gives 12, while "12x", "" and a value too large for 64
// bits give nullopt.
std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "/api/v1/{head}/{id}/{tail}" → id.
std::optional<std::int64_t> middle_id(const std::string &path, std::string_view head,
                                      std::string_view tail) {
  const std::string prefix = "/api/v1/" + std::string(head) + "/";
  const std::string suffix = "/" + std::string(tail);
  // In "/api/v1/users/7/keys" the prefix takes 14 characters and the suffix 5 of 20, which leaves
  // "7". The size check refuses an empty id, and also "/api/v1/users/keys", where prefix and
  // suffix would share a slash.
  if (!path.starts_with(prefix) || !path.ends_with(suffix) ||
      path.size() <= prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  return number(
      std::string_view(path).substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

}  // namespace

// Appends, and keys_route takes the last entry as the current version, so versions should be
// published in rising order. An unknown user throws from at().
void FakeKeys::publish(std::int64_t user, Published keys) {
  std::lock_guard lock(mutex_);
  accounts_.at(user).published.push_back(std::move(keys));
}

// Replaces the keys under an existing version number and keeps their place in the list. If no
// entry has that version, nothing changes.
void FakeKeys::swap_published(std::int64_t user, Published keys) {
  std::lock_guard lock(mutex_);
  for (auto &one : accounts_.at(user).published) {
    if (one.version == keys.version) {
      one = keys;
    }
  }
}

// Does not look for duplicates: a user added twice is listed twice. The user needs no account or
// keys to appear among the members.
void FakeKeys::list_member(std::int64_t conversation, std::int64_t user) {
  std::lock_guard lock(mutex_);
  conversations_.at(conversation).members.push_back(user);
}

std::vector<FakeKeys::Published> FakeKeys::published(std::int64_t user) const {
  std::lock_guard lock(mutex_);
  return accounts_.at(user).published;
}

// An id that is already in use is replaced along with its envelopes, while the rows served by the
// paged key list stay.
void FakeKeys::add_conversation(std::int64_t id, std::vector<std::int64_t> members,
                                std::int64_t current_epoch, bool needs_rotation) {
  std::lock_guard lock(mutex_);
  Conversation conversation;
  conversation.members = std::move(members);
  conversation.current_epoch = current_epoch;
  conversation.needs_rotation = needs_rotation;
  conversations_[id] = std::move(conversation);
}

// Moves only the epoch number and the flag; envelopes already stored are kept, and none are made
// for the new epoch.
void FakeKeys::set_epoch(std::int64_t id, std::int64_t current_epoch, bool needs_rotation) {
  std::lock_guard lock(mutex_);
  auto &conversation = conversations_.at(id);
  conversation.current_epoch = current_epoch;
  conversation.needs_rotation = needs_rotation;
}

std::int64_t FakeKeys::current_epoch(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  return conversations_.at(id).current_epoch;
}

// Takes no lock, because put_envelope calls it with mutex_ held. Ids rise in the order of
// insertion, so rows_ is sorted by id, and the paging in keys_route relies on that.
void FakeKeys::add_row(std::int64_t user, std::int64_t conversation, std::int64_t epoch,
                       json::object envelope) {
  rows_.push_back(Row{next_row_++, user, conversation, epoch, std::move(envelope)});
}

void FakeKeys::put_envelope(std::int64_t conversation, std::int64_t epoch, std::int64_t user,
                            json::object envelope) {
  std::lock_guard lock(mutex_);
  // An envelope is kept in two places: here by epoch and user for the conversation's own route,
  // and as a row for the paged list. Storing the same pair again overwrites this entry but adds
  // another row.
  conversations_.at(conversation).envelopes[{epoch, user}] = envelope;
  add_row(user, conversation, epoch, std::move(envelope));
}

// Nullopt means the conversation has no envelope for that user and epoch; an unknown conversation
// throws from at().
std::optional<json::object> FakeKeys::envelope_for(std::int64_t conversation, std::int64_t epoch,
                                                   std::int64_t user) const {
  std::lock_guard lock(mutex_);
  const auto &envelopes = conversations_.at(conversation).envelopes;
  auto it = envelopes.find({epoch, user});
  if (it == envelopes.end()) {
    return std::nullopt;
  }
  return it->second;
}

void FakeKeys::add_request(std::int64_t for_user, std::int64_t conversation, std::int64_t epoch,
                           std::int64_t asker, std::int64_t asker_version) {
  std::lock_guard lock(mutex_);
  requests_[for_user].push_back(json::object{{"conversation_id", conversation},
                                             {"epoch", epoch},
                                             {"user_id", asker},
                                             {"keys_version", asker_version}});
}

// The number is compared with share_posts_, a running count that this call does not reset. After
// two posts, 3 makes the next one fail. Only that single post fails, so a retry goes through.
void FakeKeys::fail_share_post(int nth) {
  std::lock_guard lock(mutex_);
  fail_share_nth_ = nth;
}

// Includes well-formed bodies that were refused because their epoch was taken.
std::vector<json::object> FakeKeys::epoch_bodies() const {
  std::lock_guard lock(mutex_);
  return epoch_bodies_;
}

std::vector<std::size_t> FakeKeys::share_sizes() const {
  std::lock_guard lock(mutex_);
  return share_sizes_;
}

std::vector<json::object> FakeKeys::shares() const {
  std::lock_guard lock(mutex_);
  return shares_;
}

// Takes no lock itself though it reads and changes the shared state, so mutex_ must be held by the
// caller. Nullopt means the request belongs to some other route.
std::optional<Scripted> FakeKeys::keys_route(const LoggedRequest &request, Account &caller) {
  const std::string path = request.path();
  const std::string &method = request.method;

  if (method == "GET" && path == "/api/v1/keys/identity") {
    return reply(200, identity_value(caller.identity));
  }
  if (method == "GET") {
    if (const auto user = middle_id(path, "users", "keys")) {
      Account *account = find_id(*user);
      if (account == nullptr) {
        return error(404, "No such person.");
      }
      // Every published version is sent, in the order of publishing, not just the current one.
      json::array keys;
      for (const auto &one : account->published) {
        keys.push_back(json::object{{"version", one.version},
                                    {"public_key", one.public_key},
                                    {"signing_key", one.signing_key}});
      }
      return reply(200, json::object{{"keys", std::move(keys)}});
    }
  }
  if (const auto id = middle_id(path, "conversations", "keys"); id && method == "GET") {
    auto it = conversations_.find(*id);
    if (it == conversations_.end()) {
      return error(404, "No such conversation.");
    }
    const Conversation &conversation = it->second;
    json::array recipients;
    for (const auto member : conversation.members) {
      const Account *account = find_id(member);
      // Members without an account or without published keys are left out, since there is no key
      // to seal an envelope to. The "members" route below still lists them.
      if (account != nullptr && !account->published.empty()) {
        recipients.push_back(
            json::object{{"user_id", member}, {"keys_version", account->published.back().version}});
      }
    }
    json::array keys;
    for (const auto &[at, envelope] : conversation.envelopes) {
      // The map key is the pair of epoch and user, so this picks the caller's own envelopes over
      // all epochs.
      if (at.second == caller.id) {
        keys.push_back(json::object{{"epoch", at.first}, {"envelope", envelope}});
      }
    }
    return reply(200, json::object{{"current_epoch", conversation.current_epoch},
                                   {"needs_rotation", conversation.needs_rotation},
                                   {"recipients", std::move(recipients)},
                                   {"keys", std::move(keys)}});
  }
  if (const auto id = middle_id(path, "conversations", "members"); id && method == "GET") {
    auto it = conversations_.find(*id);
    if (it == conversations_.end()) {
      return error(404, "No such conversation.");
    }
    json::array members;
    for (const auto member : it->second.members) {
      members.push_back(json::object{{"id", member}, {"role", "member"}});
    }
    return reply(200, json::object{{"members", std::move(members)}});
  }
  if (const auto id = middle_id(path, "conversations", "epochs"); id && method == "POST") {
    auto it = conversations_.find(*id);
    if (it == conversations_.end()) {
      return error(404, "No such conversation.");
    }
    boost::system::error_code ec;
    auto body = json::parse(request.body, ec);
    if (ec || !body.is_object() || !body.as_object().contains("epoch") ||
        !body.as_object().at("epoch").is_int64() || !body.as_object().contains("envelopes") ||
        !body.as_object().at("envelopes").is_object()) {
      return error(400, "The request did not make sense.");
    }
    // Logged before the epoch is compared, so tests also see attempts that lose.
    epoch_bodies_.push_back(body.as_object());
    Conversation &conversation = it->second;
    const std::int64_t epoch = body.as_object().at("epoch").as_int64();
    // Only the direct successor is accepted: with the current epoch at 3, a 4 passes and both 3
    // and 5 get a 409. When two clients rotate at once, the second one is told so here.
    if (epoch != conversation.current_epoch + 1) {
      return error(409, "That epoch is taken.");
    }
    conversation.current_epoch = epoch;
    conversation.needs_rotation = false;
    for (const auto &member : body.as_object().at("envelopes").as_object()) {
      // The envelopes object is keyed by user id, and JSON keys are text, so each has to be parsed
      // back into a number.
      const auto user = number(member.key());
      if (!user || !member.value().is_object()) {
        return error(400, "The request did not make sense.");
      }
      conversation.envelopes[{epoch, *user}] = member.value().as_object();
      add_row(*user, *id, epoch, member.value().as_object());
    }
    Scripted done;
    done.status = 204;
    return done;
  }
  if (method == "GET" && path == "/api/v1/keys") {
    const std::string query = request.query();
    // The cursor is required even for the first page; "after=" is six characters, and the rest
    // must be a number.
    if (!query.starts_with("after=")) {
      return error(400, "No cursor.");
    }
    const auto after = number(std::string_view(query).substr(6));
    if (!after) {
      return error(400, "Bad cursor.");
    }
    json::array page;
    bool more = false;
    for (const auto &row : rows_) {
      // The cursor is exclusive: a client passes the last id it has seen and gets the rows behind
      // it.
      if (row.user != caller.id || row.id <= *after) {
        continue;
      }
      // Checked only when a further row of the caller turns up, so more is true only if something
      // is left. With a page size of 2 and rows 1, 2 and 3, after=0 gives 1 and 2 with more set,
      // and after=2 gives 3 without it.
      if (page.size() == options_.page_size) {
        more = true;
        break;
      }
      page.push_back(json::object{{"id", row.id},
                                  {"conversation_id", row.conversation},
                                  {"epoch", row.epoch},
                                  {"envelope", row.envelope}});
    }
    return reply(200, json::object{{"keys", std::move(page)}, {"more", more}});
  }
  if (method == "GET" && path == "/api/v1/keys/requests") {
    // A user with no requests gets an empty array, as the lookup creates the entry. Reading the
    // requests does not clear them.
    return reply(200, json::object{{"requests", requests_[caller.id]}});
  }
  if (method == "POST" && path == "/api/v1/keys/share") {
    ++share_posts_;
    // Decided before the body is parsed, so the failing post leaves no trace in shares_ or
    // share_sizes_, yet it counts towards share_posts_.
    if (share_posts_ == fail_share_nth_) {
      return error(500, "The shares could not be stored.");
    }
    boost::system::error_code ec;
    auto body = json::parse(request.body, ec);
    if (ec || !body.is_object() || !body.as_object().contains("envelopes") ||
        !body.as_object().at("envelopes").is_array()) {
      return error(400, "The request did not make sense.");
    }
    const auto &items = body.as_object().at("envelopes").as_array();
    // A client with more than 500 envelopes has to split them over several posts; share_sizes_
    // then shows how it did so, with one entry for each post that gets past this check.
    if (items.empty() || items.size() > 500) {
      return error(400, "Between 1 and 500 envelopes.");
    }
    share_sizes_.push_back(items.size());
    for (const auto &item : items) {
      if (!item.is_object()) {
        return error(400, "The request did not make sense.");
      }
      shares_.push_back(item.as_object());
    }
    Scripted done;
    done.status = 204;
    return done;
  }
  return std::nullopt;
}

}  // namespace dwen::testing
