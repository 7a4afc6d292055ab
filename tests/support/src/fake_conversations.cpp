/*
 * Plays the conversation part of a chat server from maps in memory. A request arrives through
 * handle(), which finds the user by bearer token and passes known paths to handle_locked(); that
 * changes the maps, builds the reply and queues live events in addressed_. The queue is sent after
 * the lock is released, and unknown paths go to the fallback. The seeding methods change the same
 * maps directly and queue no events. One mutex guards this state, and the helpers that take no
 * lock themselves expect their caller to hold it.
 */
#include "dwen/testing/fake_conversations.hpp"

#include <algorithm>
#include <charconv>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "dwen/i18n/time.hpp"

namespace dwen::testing {

namespace json = boost::json;

namespace {

// Splits a path after its first character, which is taken to be the slash: "/api/v1/keys" gives
// "api", "v1", "keys". A trailing slash adds an empty last part, and an empty path gives no parts.
std::vector<std::string> segments(const std::string &path) {
  std::vector<std::string> out;
  std::size_t at = 1;
  while (at <= path.size()) {
    // With no further slash, find() returns npos, and min() turns that into the end of the path.
    const std::size_t end = std::min(path.find('/', at), path.size());
    out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Accepts a decimal number only if it fills the whole text: "12" gives 12, while "12a", "+12", an
// empty text and a value too big for 64 bits give nullopt.
std::optional<std::int64_t> number(const std::string &text) {
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

Scripted reply(unsigned status, const json::value &body) {
  return Scripted::json(status, json::serialize(body));
}

Scripted error(unsigned status, const char *text) {
  json::object o;
  o["error"] = text;
  return reply(status, o);
}

Scripted empty_ok() {
  return Scripted::json(200, "{}");
}

// Puts the fields beside the type in one flat object, as in
// {"type":"conversation.epoch","conversation_id":3,"epoch":2}. A field that was itself called
// "type" would replace the event's type.
std::string event(std::string_view type, json::object fields) {
  json::object o;
  o["type"] = type;
  for (auto &m : fields) {
    o[m.key()] = std::move(m.value());
  }
  return json::serialize(o);
}

// The seed's fixed time of the n-th message: n seconds after 2026-01-05T10:00:00Z, so times grow
// with the ids however many messages there are.
std::string timestamp(std::int64_t n) {
  // Parsed once, on the first call. An n of 90 gives 10:01:30 on that day.
  static const i18n::Instant start = i18n::parse_rfc3339("2026-01-05T10:00:00Z").value();
  return i18n::format_rfc3339(start + std::chrono::seconds(n));
}

}  // namespace

FakeConversations::FakeConversations(FakeLive &live, FakeServer::Handler fallback)
    : live_(live), fallback_(std::move(fallback)) {
  // The handler keeps a plain pointer to this object, so the object must stay at its address while
  // the handler is installed.
  live_.set_handler([this](const LoggedRequest &request) { return handle(request); });
}

FakeConversations::~FakeConversations() {
  // Takes the handler out before the maps go, since it points at this object. It also means live_
  // has to outlive this object.
  live_.set_handler({});
}

// Registers a user and the token that signs them in. An empty public key stands for a user without
// published keys, and such a user's records then carry no key fields. A token already in use moves
// to the new user.
std::int64_t FakeConversations::add_user(const std::string &handle, const std::string &token,
                                         const std::string &public_key,
                                         const std::string &signing_key,
                                         std::int64_t keys_version) {
  std::lock_guard lock(mutex_);
  const std::int64_t id = next_user_++;
  users_[id] = User{id, handle, public_key, signing_key, keys_version};
  tokens_[token] = id;
  return id;
}

// The first member becomes the owner and the rest plain members. Add the users first: the ids are
// not checked here, but listing members or keys later looks them up with at(), which throws for an
// unknown id. List a person once, because a later entry overwrites the role from an earlier one.
std::int64_t FakeConversations::add_conversation(const std::string &name, const std::string &kind,
                                                 const std::vector<std::int64_t> &members) {
  std::lock_guard lock(mutex_);
  const std::int64_t id = next_conversation_++;
  Conv c;
  c.record["id"] = id;
  c.record["kind"] = kind;
  c.record["name"] = name;
  c.record["topic"] = "";
  c.record["purpose"] = "";
  c.record["is_default"] = false;
  c.record["archived"] = false;
  c.record["created_by"] = members.empty() ? json::value(nullptr) : json::value(members.front());
  for (std::size_t i = 0; i < members.size(); ++i) {
    c.members[members[i]] = i == 0 ? "owner" : "member";
  }
  conversations_[id] = std::move(c);
  return id;
}

// Replaces the three values together, so pass the current ones for those that should stay. An
// unknown conversation is ignored.
void FakeConversations::describe(std::int64_t conversation, const std::string &topic,
                                 const std::string &purpose, bool is_default) {
  std::lock_guard lock(mutex_);
  if (auto it = conversations_.find(conversation); it != conversations_.end()) {
    it->second.record["topic"] = topic;
    it->second.record["purpose"] = purpose;
    it->second.record["is_default"] = is_default;
  }
}

bool FakeConversations::add_member(std::int64_t conversation, std::int64_t user) {
  std::lock_guard lock(mutex_);
  auto it = conversations_.find(conversation);
  if (it == conversations_.end() || !users_.contains(user)) {
    return false;
  }
  // emplace() leaves an existing entry alone, so adding the owner again keeps the role "owner" and
  // still returns true.
  it->second.members.emplace(user, "member");
  return true;
}

std::vector<std::int64_t> FakeConversations::default_channels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> out;
  for (const auto &[id, c] : conversations_) {
    if (c.record.at("is_default") == true) {
      out.push_back(id);
    }
  }
  return out;
}

// The function given here supplies the base of user records and is called while mutex_ is held. An
// empty function brings back records made from the handle alone.
void FakeConversations::set_profiles(
    std::function<std::optional<json::object>(std::int64_t)> profiles) {
  std::lock_guard lock(mutex_);
  profiles_ = std::move(profiles);
}

// Affects stamps made from now on; messages already stored keep their times. Nothing here switches
// it back.
void FakeConversations::stamp_with_clock() {
  std::lock_guard lock(mutex_);
  clock_stamps_ = true;
}

// With the clock on, n is ignored and the time is cut to whole seconds, so messages made within
// one second share a stamp. Otherwise n decides the time.
std::string FakeConversations::stamp(std::int64_t n) const {
  if (clock_stamps_) {
    return i18n::format_rfc3339(std::chrono::floor<std::chrono::seconds>(i18n::now()));
  }
  return timestamp(n);
}

// Queues the same text for each member, so it suits events that read alike for everyone. The
// caller holds the lock, and handle() does the sending.
void FakeConversations::to_members(const Conv &c, const std::string &text) {
  for (const auto &[uid, role] : c.members) {
    addressed_.emplace_back(uid, text);
  }
}

// The event is built anew for each member because conversation_for() puts that person's own
// membership in it. The user in except is left out, as someone who just joined gets
// conversation.added instead.
void FakeConversations::updated_to_members(const Conv &c, std::int64_t except) {
  for (const auto &[uid, role] : c.members) {
    if (uid != except) {
      addressed_.emplace_back(
          uid, event("conversation.updated", {{"conversation", conversation_for(c, uid)}}));
    }
  }
}

// Gives a user a further token, as for a second session; the tokens they already had keep working.
void FakeConversations::add_token(const std::string &token, std::int64_t user) {
  std::lock_guard lock(mutex_);
  tokens_[token] = user;
}

// Later requests with this token on the paths served here get a 401, which is how a signed-out
// session is played.
void FakeConversations::remove_token(const std::string &token) {
  std::lock_guard lock(mutex_);
  tokens_.erase(token);
}

// Changes what the user publishes and nothing else: epochs and stored envelopes stay as they were.
// An unknown user is ignored.
void FakeConversations::set_keys(std::int64_t user, const std::string &public_key,
                                 const std::string &signing_key, std::int64_t keys_version) {
  std::lock_guard lock(mutex_);
  if (auto it = users_.find(user); it != users_.end()) {
    it->second.public_key = public_key;
    it->second.signing_key = signing_key;
    it->second.keys_version = keys_version;
  }
}

json::array FakeConversations::conversations_of(std::int64_t user) const {
  std::lock_guard lock(mutex_);
  json::array out;
  for (const auto &[id, c] : conversations_) {
    if (c.members.contains(user)) {
      out.push_back(conversation_for(c, user));
    }
  }
  return out;
}

// Makes the next count new message posts fail with 409 whatever epoch they carry. A second call
// replaces the remaining count and does not add to it. Messages put in through add_message() do
// not use it up.
void FakeConversations::refuse_posts(std::size_t count) {
  std::lock_guard lock(mutex_);
  refuse_posts_ = count;
}

// An unknown conversation gives 0 rather than an error.
std::int64_t FakeConversations::current_epoch(std::int64_t conversation) const {
  std::lock_guard lock(mutex_);
  auto it = conversations_.find(conversation);
  return it == conversations_.end() ? 0 : it->second.current_epoch;
}

// Copies the messages of the conversations the user belongs to now, whenever they joined. Thread
// replies and deleted messages are included.
std::vector<json::object> FakeConversations::messages_of(std::int64_t user) const {
  std::lock_guard lock(mutex_);
  std::vector<json::object> out;
  for (const auto &[id, m] : messages_) {
    const auto c = conversations_.find(m.at("conversation_id").as_int64());
    if (c != conversations_.end() && c->second.members.contains(user)) {
      out.push_back(m);
    }
  }
  return out;
}

// The same choice as messages_of() but without copying. The pointers lead into messages_, so they
// must not be kept after use returns.
void FakeConversations::with_messages_of(
    std::int64_t user,
    const std::function<void(const std::vector<const json::object *> &)> &use) const {
  std::lock_guard lock(mutex_);
  std::vector<const json::object *> out;
  for (const auto &[id, m] : messages_) {
    const auto c = conversations_.find(m.at("conversation_id").as_int64());
    if (c != conversations_.end() && c->second.members.contains(user)) {
      out.push_back(&m);
    }
  }
  // Runs with the lock still held, which keeps the messages from changing or going away while they
  // are read.
  use(out);
}

std::optional<json::object> FakeConversations::message(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = messages_.find(id);
  if (it == messages_.end()) {
    return std::nullopt;
  }
  return it->second;
}

// Nullopt means the user made no choice for this thread, which differs from a stored false: the
// replies answer then falls back to whether the user wrote the root.
std::optional<bool> FakeConversations::following(std::int64_t user, std::int64_t root) const {
  std::lock_guard lock(mutex_);
  auto it = follows_.find({user, root});
  if (it == follows_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<std::int64_t> FakeConversations::read_mark(std::int64_t user,
                                                         std::int64_t conversation) const {
  std::lock_guard lock(mutex_);
  auto it = read_marks_.find({user, conversation});
  if (it == read_marks_.end()) {
    return std::nullopt;
  }
  return it->second;
}

// Starts from the profile if there is one, then lays the values held here over it. Without a
// public key the three key fields are left out, not sent empty.
json::object FakeConversations::user_record(const User &u) const {
  json::object o;
  if (auto profile = profiles_ ? profiles_(u.id) : std::nullopt) {
    o = std::move(*profile);
    // These records are shown to other members, so the address in the profile is dropped.
    o.erase("email");
  }
  // Set after the profile is taken over, so the profile cannot change the id.
  o["id"] = u.id;
  // A profile without a handle loses its display name too, as both are then filled from the stored
  // handle.
  if (!o.contains("handle")) {
    o["handle"] = u.handle;
    o["display_name"] = u.handle;
  }
  if (!u.public_key.empty()) {
    o["public_key"] = u.public_key;
    o["signing_key"] = u.signing_key;
    o["keys_version"] = u.keys_version;
  }
  return o;
}

// Builds the conversation as one user sees it: the stored record plus values worked out from the
// current members and epoch. Someone outside it gets a null membership, which is how the channel
// list marks channels that can still be joined.
json::object FakeConversations::conversation_for(const Conv &c, std::int64_t user) const {
  json::object o = c.record;
  json::array ids;
  for (const auto &[id, role] : c.members) {
    ids.push_back(id);
  }
  o["member_count"] = static_cast<std::int64_t>(c.members.size());
  o["member_ids"] = std::move(ids);
  o["current_epoch"] = c.current_epoch;
  o["needs_rotation"] = false;
  if (auto it = c.members.find(user); it != c.members.end()) {
    json::object membership;
    membership["role"] = it->second;
    o["membership"] = std::move(membership);
  } else {
    o["membership"] = nullptr;
  }
  return o;
}

// Stores a message and returns its id. The caller holds the lock, passes the id that belongs to c,
// and has checked that fields holds a cipher, since at() throws without one. With announce false
// the maps change in the same way but no event is queued.
std::int64_t FakeConversations::insert_message(Conv &c, std::int64_t conversation,
                                               std::int64_t user, const json::object &fields,
                                               bool announce) {
  json::object m;
  const std::int64_t mid = next_message_++;
  m["id"] = mid;
  m["conversation_id"] = conversation;
  m["user_id"] = user;
  const auto *thread = fields.if_contains("thread_id");
  m["thread_id"] = thread != nullptr ? *thread : json::value(nullptr);
  const auto *broadcast = fields.if_contains("broadcast");
  m["broadcast"] = broadcast != nullptr && broadcast->is_bool() && broadcast->as_bool();
  m["kind"] = "text";
  m["cipher"] = fields.at("cipher");
  m["text"] = "";
  m["event"] = nullptr;
  const auto *all = fields.if_contains("mention_all");
  m["mention_all"] = all != nullptr ? *all : json::value(nullptr);
  const auto *mentions = fields.if_contains("mentions");
  m["mentions"] = mentions != nullptr ? *mentions : json::array{};
  // The id doubles as the second count, so without the clock a later message has a later time.
  m["created_at"] = stamp(mid);
  m["edited_at"] = nullptr;
  m["deleted"] = false;
  m["reply_count"] = 0;
  m["last_reply_at"] = nullptr;
  m["reply_user_ids"] = json::array{};
  m["pinned"] = false;
  m["reactions"] = json::array{};
  json::array files;
  if (const auto *ids = fields.if_contains("file_ids"); ids != nullptr && ids->is_array()) {
    for (const auto &f : ids->as_array()) {
      json::object info;
      info["id"] = f;
      info["size"] = 0;
      info["kind"] = "file";
      // A file id of 7 gives "/files/7".
      info["url"] = "/files/" + json::serialize(f);
      files.push_back(std::move(info));
    }
  }
  m["files"] = std::move(files);
  // A post carries the sender's local id: the same id again is the same message.
  if (const auto *local = fields.if_contains("local_id");
      local != nullptr && local->is_string() && !local->as_string().empty()) {
    m["local_id"] = *local;
    local_ids_[{conversation, user, std::string(local->as_string())}] = mid;
  }
  // Filled while the root is at hand but queued after message.new, so members are told of the
  // reply before the root's new count.
  std::optional<std::string> root_event;
  if (thread != nullptr && thread->is_int64()) {
    // A reply to a root that is not stored is still kept with its thread id; there is just no
    // count to raise.
    if (auto root = messages_.find(thread->as_int64()); root != messages_.end()) {
      auto &r = root->second;
      r["reply_count"] = r.at("reply_count").as_int64() + 1;
      r["last_reply_at"] = m["created_at"];
      auto &repliers = r["reply_user_ids"].as_array();
      // A person is listed once however often they reply: two replies from one user raise
      // reply_count by 2 but add one id.
      if (std::find(repliers.begin(), repliers.end(), json::value(user)) == repliers.end()) {
        repliers.push_back(user);
      }
      // Lists that show the root learn its new reply count and last reply.
      if (announce) {
        root_event = event("message.updated", {{"message", r}});
      }
    }
  }
  c.record["last_message_id"] = mid;
  // Has to come before the move below, which empties m.
  c.record["last_message_at"] = m["created_at"];
  // From here on the stored copy is used, because m has been moved from.
  auto &stored = messages_[mid] = std::move(m);
  if (announce) {
    to_members(c, event("message.new", {{"message", stored}}));
    if (root_event) {
      to_members(c, *root_event);
    }
  }
  return mid;
}

// Seeds a message without live events. It gives nullopt for an unknown conversation, a sender who
// is not a member or a cipher that is not an object. The epoch inside the cipher is not compared
// with the current one, so messages under older keys can be seeded.
std::optional<std::int64_t> FakeConversations::add_message(std::int64_t conversation,
                                                           std::int64_t user,
                                                           const json::object &sealed) {
  std::lock_guard lock(mutex_);
  auto it = conversations_.find(conversation);
  const auto *cipher = sealed.if_contains("cipher");
  if (it == conversations_.end() || !it->second.members.contains(user) || cipher == nullptr ||
      !cipher->is_object()) {
    return std::nullopt;
  }
  return insert_message(it->second, conversation, user, sealed, false);
}

// Returns true only if the reaction is new. An unknown message or user, or the same emoji from the
// same user again, gives false and changes nothing.
bool FakeConversations::add_reaction(std::int64_t message, std::int64_t user,
                                     const std::string &emoji) {
  std::lock_guard lock(mutex_);
  auto it = messages_.find(message);
  if (it == messages_.end() || !users_.contains(user)) {
    return false;
  }
  auto &reactions = it->second["reactions"].as_array();
  auto found = std::find_if(reactions.begin(), reactions.end(), [&](const json::value &r) {
    return r.at("emoji") == json::string_view(emoji);
  });
  if (found == reactions.end()) {
    reactions.push_back(json::object{{"emoji", emoji}, {"count", 0}, {"user_ids", json::array{}}});
    // push_back() may move the array's storage, so the old iterator cannot be used and is taken
    // again.
    found = reactions.end() - 1;
  }
  auto &ids = found->as_object()["user_ids"].as_array();
  if (std::find(ids.begin(), ids.end(), json::value(user)) != ids.end()) {
    return false;
  }
  ids.push_back(user);
  // Taken from the list's length rather than counted up, so the two cannot drift apart.
  found->as_object()["count"] = static_cast<std::int64_t>(ids.size());
  return true;
}

// Overwrites the earlier mark even with a lower id, so a test can move it back. The ids are not
// looked up.
void FakeConversations::set_read_mark(std::int64_t user, std::int64_t conversation,
                                      std::int64_t message) {
  std::lock_guard lock(mutex_);
  read_marks_[{user, conversation}] = message;
}

std::map<std::int64_t, std::int64_t> FakeConversations::read_marks_of(std::int64_t user) const {
  std::lock_guard lock(mutex_);
  std::map<std::int64_t, std::int64_t> out;
  for (const auto &[key, message] : read_marks_) {
    if (key.first == user) {
      out.emplace(key.second, message);
    }
  }
  return out;
}

// Deleted messages still count, because a delete request marks the message and leaves it in the
// map.
std::size_t FakeConversations::message_count() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

// Answers one request in three steps: work under the lock, take the queued events, send them
// unlocked. Nullopt means no answer was made here, which also happens for a known path with a
// method that handle_locked() does not serve; the fallback is not asked in that case.
std::optional<Scripted> FakeConversations::handle(const LoggedRequest &request) {
  std::optional<Scripted> out;
  bool known = true;
  {
    std::lock_guard lock(mutex_);
    std::optional<std::int64_t> user;
    if (const auto auth = request.header("Authorization"); auth && auth->starts_with("Bearer ")) {
      // "Bearer " is 7 characters long, so the token starts at index 7.
      if (auto it = tokens_.find(auth->substr(7)); it != tokens_.end()) {
        user = it->second;
      }
    }
    const auto parts = segments(request.path());
    // For "keys", just the bare path and "share" belong here; a longer or different keys path goes
    // to the fallback.
    known =
        parts.size() >= 3 && parts[0] == "api" && parts[1] == "v1" &&
        (parts[2] == "channels" || parts[2] == "dms" || parts[2] == "conversations" ||
         parts[2] == "messages" || parts[2] == "users" ||
         (parts[2] == "keys" && (parts.size() == 3 || (parts.size() == 4 && parts[3] == "share"))));
    if (known) {
      // A missing or unknown token gets the same 401, before the body or the ids in the path are
      // looked at.
      out = user ? handle_locked(request, *user)
                 : std::optional<Scripted>(error(401, "You have been signed out. Sign in again."));
    }
  }
  std::vector<std::pair<std::int64_t, std::string>> addressed;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the queue in one step, so an event is taken by one request and not sent
    // twice, even if another request runs at the same time.
    addressed.swap(addressed_);
  }
  // Sent before the reply is returned, so a client may see the event of its own request before the
  // answer to it.
  send_addressed(std::move(addressed));
  if (!known && fallback_) {
    // Called without the lock and without a token check, so the fallback does its own sign-in
    // check and may use this object.
    return fallback_(request);
  }
  return out;
}

// Picks the branch by path shape and method, with the lock held by handle() and the user already
// known. Changes are queued as events, not sent. A path or method that matches no branch gives
// nullopt.
std::optional<Scripted> FakeConversations::handle_locked(const LoggedRequest &request,
                                                         std::int64_t user) {
  const auto parts = segments(request.path());
  const std::string &method = request.method;
  json::value body;
  if (!request.body.empty()) {
    boost::system::error_code ec;
    body = json::parse(request.body, ec);
    if (ec) {
      return error(400, "That is not JSON.");
    }
  }
  // Null for an empty body or one that is not an object, so the branches that need fields test
  // this pointer first.
  const auto *fields = body.if_object();
  // A missing part and one that is not a number both give nullopt, which the lookups below turn
  // into a 404.
  auto id_at = [&](std::size_t i) { return i < parts.size() ? number(parts[i]) : std::nullopt; };

  // ---- directory and creation
  if (parts.size() == 3 && parts[2] == "channels" && method == "GET") {
    json::array list;
    for (const auto &[id, c] : conversations_) {
      // Public channels are listed whether or not the user is in them; private ones and direct
      // messages are left out.
      if (c.record.at("kind") == "channel") {
        list.push_back(conversation_for(c, user));
      }
    }
    json::object o;
    o["channels"] = std::move(list);
    return reply(200, o);
  }
  if (parts.size() == 3 && (parts[2] == "channels" || parts[2] == "dms") && method == "POST") {
    if (fields == nullptr) {
      return error(400, "That is not a request.");
    }
    // Built aside and stored after the checks, so a refused request leaves no conversation behind
    // and uses up no id.
    Conv c;
    c.record["topic"] = "";
    c.record["purpose"] = "";
    c.record["is_default"] = false;
    c.record["archived"] = false;
    c.record["created_by"] = user;
    // Entered before the people named in the request: the emplace() calls below then keep "owner"
    // if the maker lists themselves as well.
    c.members[user] = "owner";
    if (parts[2] == "channels") {
      const auto *name = fields->if_contains("name");
      if (name == nullptr || !name->is_string() || name->as_string().empty()) {
        return error(400, "Give the channel a name.");
      }
      if (name->as_string().size() > 80) {
        return error(400, "A channel name is at most 80 characters.");
      }
      const auto *purpose = fields->if_contains("purpose");
      // A null purpose is treated like a missing one and leaves the text empty.
      if (purpose != nullptr && !purpose->is_string() && !purpose->is_null()) {
        return error(400, "That is not a request.");
      }
      if (purpose != nullptr && purpose->is_string() && purpose->as_string().size() > 250) {
        return error(400, "A purpose is at most 250 characters.");
      }
      // Channel names are one namespace, private channels included, whatever their case.
      auto folded = [](std::string_view text) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) {
          // Folds the letters A to Z alone, so "General" and "general" clash, while other bytes
          // are compared as they are.
          return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        });
        return out;
      };
      const std::string wanted = folded(name->as_string());
      for (const auto &[existing_id, existing] : conversations_) {
        const auto &kind = existing.record.at("kind");
        if ((kind == "channel" || kind == "private") &&
            folded(existing.record.at("name").as_string()) == wanted) {
          return error(409, "A channel with that name already exists.");
        }
      }
      const auto *priv = fields->if_contains("private");
      c.record["kind"] =
          priv != nullptr && priv->is_bool() && priv->as_bool() ? "private" : "channel";
      c.record["name"] = name->as_string();
      if (purpose != nullptr && purpose->is_string()) {
        c.record["purpose"] = *purpose;
      }
      if (const auto *ids = fields->if_contains("member_ids"); ids != nullptr && ids->is_array()) {
        for (const auto &v : ids->as_array()) {
          // One unknown id refuses the whole request.
          if (!v.is_int64() || !users_.contains(v.as_int64())) {
            return error(404, "That is not there, or this is not a Dwen server.");
          }
          c.members.emplace(v.as_int64(), "member");
        }
      }
    } else {
      const auto *ids = fields->if_contains("user_ids");
      if (ids == nullptr || !ids->is_array() || ids->as_array().empty() ||
          ids->as_array().size() > 8) {
        return error(400, "Choose one to eight people.");
      }
      for (const auto &v : ids->as_array()) {
        if (!v.is_int64() || !users_.contains(v.as_int64())) {
          return error(404, "That is not there, or this is not a Dwen server.");
        }
        c.members.emplace(v.as_int64(), "member");
      }
      // The maker counts as a member: choosing one other person makes 2 and a "dm", choosing two
      // makes 3 and a "group". A person listed twice counts once.
      c.record["kind"] = c.members.size() <= 2 ? "dm" : "group";
      c.record["name"] = "";
      for (const auto &[existing_id, existing] : conversations_) {
        if (existing.record.at("kind") == c.record.at("kind") &&
            existing.members.size() == c.members.size() &&
            std::equal(existing.members.begin(), existing.members.end(), c.members.begin(),
                       [](const auto &a, const auto &b) { return a.first == b.first; })) {
          json::object o;
          o["conversation"] = conversation_for(existing, user);
          return reply(200, o);
        }
      }
    }
    const std::int64_t id = next_conversation_++;
    c.record["id"] = id;
    // The move empties c, so the reply and events are built from the stored entry.
    auto &stored = conversations_[id] = std::move(c);
    json::object o;
    o["conversation"] = conversation_for(stored, user);
    // Each member hears of it with their own membership: the maker's other sessions too.
    for (const auto &[uid, role] : stored.members) {
      addressed_.emplace_back(
          uid, event("conversation.added", {{"conversation", conversation_for(stored, uid)}}));
    }
    return reply(200, o);
  }

  // ---- one conversation
  if (parts.size() >= 5 && parts[2] == "conversations") {
    const auto id = id_at(3);
    auto it = id ? conversations_.find(*id) : conversations_.end();
    if (it == conversations_.end()) {
      return error(404, "That is not there, or this is not a Dwen server.");
    }
    Conv &c = it->second;
    const std::string &what = parts[4];
    const bool member = c.members.contains(user);
    // Comes before the membership check below, since the person joining is normally not a member
    // yet.
    if (what == "join" && method == "POST") {
      if (c.record.at("kind") != "channel") {
        return error(403, "You cannot join that conversation.");
      }
      // emplace() reports false for someone already inside; they get the same reply but nobody is
      // sent an event.
      if (c.members.emplace(user, "member").second) {
        addressed_.emplace_back(
            user, event("conversation.added", {{"conversation", conversation_for(c, user)}}));
        updated_to_members(c, user);
      }
      json::object o;
      o["conversation"] = conversation_for(c, user);
      return reply(200, o);
    }
    // The branches after this point can rely on the user being a member.
    if (!member) {
      return error(403, "You are not a member of that conversation.");
    }
    if (what == "members" && method == "GET") {
      json::array list;
      for (const auto &[uid, role] : c.members) {
        auto record = user_record(users_.at(uid));
        record["role"] = role;
        list.push_back(std::move(record));
      }
      json::object o;
      o["members"] = std::move(list);
      return reply(200, o);
    }
    if (what == "members" && (method == "POST" || method == "DELETE")) {
      return change_members(c, user, request, parts);
    }
    if (what == "messages" && method == "GET") {
      std::vector<const json::object *> shown;
      for (const auto &[mid, m] : messages_) {
        // A thread reply is left out of the main list unless it was also broadcast to the
        // conversation.
        if (m.at("conversation_id") == *id &&
            (m.at("thread_id").is_null() || m.at("broadcast").as_bool())) {
          shown.push_back(&m);
        }
      }
      // Keeps the last 50, which relies on messages_ running in id order. With 60 shown messages,
      // skip is 10, the list holds indexes 10 to 59 and more_before is true.
      const std::size_t skip = shown.size() > 50 ? shown.size() - 50 : 0;
      json::array list;
      for (std::size_t i = skip; i < shown.size(); ++i) {
        list.push_back(*shown[i]);
      }
      json::object o;
      o["messages"] = std::move(list);
      o["more_before"] = skip > 0;
      o["more_after"] = false;
      return reply(200, o);
    }
    if (what == "messages" && method == "POST") {
      if (fields == nullptr || !fields->contains("cipher") || !fields->at("cipher").is_object()) {
        return error(400, "That is not a message.");
      }
      // A post that repeats a local id of this person in this conversation is one the server
      // already took (its answer was lost on the way): the message it made, nothing new.
      const auto *local = fields->if_contains("local_id");
      const std::string local_id =
          local != nullptr && local->is_string() ? std::string(local->as_string()) : std::string();
      // Tested before the epoch, so a repeated post is still answered with its message after the
      // key has changed, and it does not use up a refusal.
      if (!local_id.empty()) {
        if (auto it = local_ids_.find({*id, user, local_id}); it != local_ids_.end()) {
          json::object o;
          o["message"] = messages_.at(it->second);
          return reply(200, o);
        }
      }
      const auto *epoch = fields->at("cipher").as_object().if_contains("epoch");
      // A post without an epoch is refused like one with an old epoch. A pending refusal is
      // counted down even if the epoch was wrong as well.
      if (refuse_posts_ > 0 || epoch == nullptr || *epoch != c.current_epoch) {
        if (refuse_posts_ > 0) {
          --refuse_posts_;
        }
        return error(409, "This conversation has a newer key.");
      }
      const std::int64_t mid = insert_message(c, *id, user, *fields, true);
      json::object o;
      o["message"] = messages_.at(mid);
      return reply(200, o);
    }
    if (what == "read" && method == "POST") {
      const auto *mid = fields != nullptr ? fields->if_contains("message_id") : nullptr;
      if (mid == nullptr || !mid->is_int64()) {
        return error(400, "That is not a read mark.");
      }
      // The new mark replaces the old one without comparing them, so a lower id moves it back.
      read_marks_[{user, *id}] = mid->as_int64();
      // Only the reader's own sessions: everyone else's counts stay as they are.
      addressed_.emplace_back(
          user, event("conversation.read", {{"conversation_id", *id}, {"message_id", *mid}}));
      return empty_ok();
    }
    if (what == "keys" && method == "GET") {
      json::array recipients;
      for (const auto &[uid, role] : c.members) {
        const auto &u = users_.at(uid);
        // Members without a public key are left out, as there is nothing to seal an envelope to.
        if (!u.public_key.empty()) {
          json::object row;
          row["user_id"] = uid;
          row["keys_version"] = u.keys_version;
          recipients.push_back(std::move(row));
        }
      }
      json::array keys;
      for (const auto &e : envelopes_) {
        // A user is given their own envelopes alone; those of other members are not shown.
        if (e.conversation == *id && e.user == user) {
          json::object row;
          row["epoch"] = e.epoch;
          row["envelope"] = e.envelope;
          keys.push_back(std::move(row));
        }
      }
      json::object o;
      o["current_epoch"] = c.current_epoch;
      o["needs_rotation"] = false;
      o["recipients"] = std::move(recipients);
      o["keys"] = std::move(keys);
      return reply(200, o);
    }
    if (what == "epochs" && method == "POST") {
      const auto *epoch = fields != nullptr ? fields->if_contains("epoch") : nullptr;
      const auto *envelopes = fields != nullptr ? fields->if_contains("envelopes") : nullptr;
      if (epoch == nullptr || !epoch->is_int64() || envelopes == nullptr ||
          !envelopes->is_object()) {
        return error(400, "That is not an epoch.");
      }
      // Epochs go up one at a time. At epoch 2 just 3 is accepted, so if two clients post epoch 3,
      // the second finds the epoch at 3 already and gets the 409.
      if (epoch->as_int64() != c.current_epoch + 1) {
        return error(409, "That epoch is taken.");
      }
      for (const auto &m : envelopes->as_object()) {
        // JSON object keys are text, so the user id is parsed from it; a key that is not a number
        // is skipped.
        if (auto uid = number(std::string(m.key()))) {
          envelopes_.push_back(
              EnvelopeRow{next_envelope_++, *id, epoch->as_int64(), *uid, m.value()});
          // Each envelope goes live to the person it is for, the poster's own included.
          addressed_.emplace_back(*uid, event("keys.added", {{"conversation_id", *id},
                                                             {"epoch", epoch->as_int64()},
                                                             {"envelope", m.value()}}));
        }
      }
      // Raised after the envelopes are queued, so keys.added stands in the queue before the
      // conversation.epoch event that makes the key needed.
      c.current_epoch = epoch->as_int64();
      to_members(
          c, event("conversation.epoch", {{"conversation_id", *id}, {"epoch", c.current_epoch}}));
      return empty_ok();
    }
    return std::nullopt;
  }

  // ---- one message
  if (parts.size() >= 4 && parts[2] == "messages") {
    const auto id = id_at(3);
    auto it = id ? messages_.find(*id) : messages_.end();
    if (it == messages_.end()) {
      return error(404, "That is not there, or this is not a Dwen server.");
    }
    json::object &m = it->second;
    const std::int64_t conversation = m.at("conversation_id").as_int64();
    Conv &c = conversations_.at(conversation);
    // Applies to everything below, so someone who has left the conversation cannot edit or delete
    // even their own messages there.
    if (!c.members.contains(user)) {
      return error(403, "You are not a member of that conversation.");
    }
    const bool own = m.at("user_id") == user;
    if (parts.size() == 4 && method == "PATCH") {
      if (!own) {
        return error(403, "You can only edit your own messages.");
      }
      const auto *cipher = fields != nullptr ? fields->if_contains("cipher") : nullptr;
      const auto *epoch = cipher != nullptr && cipher->is_object()
                              ? cipher->as_object().if_contains("epoch")
                              : nullptr;
      // A body without fields, cipher or epoch ends here as well, because the chain above then
      // leaves epoch null. Past this test, fields and cipher are known to be set.
      if (epoch == nullptr || *epoch != c.current_epoch) {
        return error(409, "This conversation has a newer key.");
      }
      m["cipher"] = *cipher;
      // An edit that leaves out the mentions clears them; the old ones are not kept.
      m["mentions"] = fields->contains("mentions") ? fields->at("mentions") : json::array{};
      m["mention_all"] = fields->contains("mention_all") ? fields->at("mention_all") : nullptr;
      // Uses the next message id without taking it. If the latest message is 5, the edit is
      // stamped with second 6, later than the messages so far.
      m["edited_at"] = stamp(next_message_);
      to_members(c, event("message.updated", {{"message", m}}));
      return empty_ok();
    }
    if (parts.size() == 4 && method == "DELETE") {
      if (!own) {
        return error(403, "You can only delete your own messages.");
      }
      // The entry stays with its content removed, so replies, counts and later lookups by id still
      // work.
      m["deleted"] = true;
      m["cipher"] = nullptr;
      to_members(c, event("message.updated", {{"message", m}}));
      return empty_ok();
    }
    const std::string what = parts.size() > 4 ? parts[4] : "";
    if (what == "replies" && method == "GET") {
      json::array replies;
      for (const auto &[mid, r] : messages_) {
        if (r.at("thread_id") == *id) {
          replies.push_back(r);
        }
      }
      json::object o;
      o["root"] = m;
      o["replies"] = std::move(replies);
      auto f = follows_.find({user, *id});
      // Without a stored choice, the author of the root follows the thread and others do not.
      o["following"] = f != follows_.end() ? f->second : own;
      o["last_read_id"] = nullptr;
      return reply(200, o);
    }
    // Accepted so that clients can report it, but nothing is stored; the replies answer gives a
    // null last_read_id.
    if (what == "thread" && parts.size() == 6 && parts[5] == "read" && method == "POST") {
      return empty_ok();
    }
    if (what == "follow" && method == "POST") {
      const auto *flag = fields != nullptr ? fields->if_contains("following") : nullptr;
      if (flag == nullptr || !flag->is_bool()) {
        return error(400, "That is not a follow request.");
      }
      follows_[{user, *id}] = flag->as_bool();
      return empty_ok();
    }
    if (what == "reactions" && (method == "POST" || method == "DELETE")) {
      const auto *emoji = fields != nullptr ? fields->if_contains("emoji") : nullptr;
      if (emoji == nullptr || !emoji->is_string()) {
        return error(400, "That is not a reaction.");
      }
      auto &reactions = m["reactions"].as_array();
      auto found = std::find_if(reactions.begin(), reactions.end(),
                                [&](const json::value &r) { return r.at("emoji") == *emoji; });
      const bool add = method == "POST";
      if (add) {
        if (found == reactions.end()) {
          json::object r;
          r["emoji"] = *emoji;
          r["count"] = 0;
          r["user_ids"] = json::array{};
          reactions.push_back(std::move(r));
          // The iterator is taken again because push_back() may have moved the array.
          found = reactions.end() - 1;
        }
        auto &ids = found->as_object()["user_ids"].as_array();
        if (std::find(ids.begin(), ids.end(), json::value(user)) == ids.end()) {
          // Posting the same reaction twice leaves one entry for the user, though the event below
          // is queued again.
          ids.push_back(user);
        }
        found->as_object()["count"] = static_cast<std::int64_t>(ids.size());
      } else if (found != reactions.end()) {
        auto &ids = found->as_object()["user_ids"].as_array();
        ids.erase(std::remove(ids.begin(), ids.end(), json::value(user)), ids.end());
        found->as_object()["count"] = static_cast<std::int64_t>(ids.size());
        if (ids.empty()) {
          // An emoji that nobody uses any more disappears from the list. This also ends the life
          // of ids, so nothing may read it afterwards.
          reactions.erase(found);
        }
      }
      to_members(
          c, event(add ? "reaction.added" : "reaction.removed", {{"conversation_id", conversation},
                                                                 {"message_id", *id},
                                                                 {"emoji", *emoji},
                                                                 {"user_id", user}}));
      return empty_ok();
    }
    return std::nullopt;
  }

  // ---- people's keys and envelopes
  if (parts.size() == 5 && parts[2] == "users" && parts[4] == "keys" && method == "GET") {
    const auto id = id_at(3);
    auto it = id ? users_.find(*id) : users_.end();
    if (it == users_.end()) {
      return error(404, "That is not there, or this is not a Dwen server.");
    }
    json::array keys;
    // Holds one entry at most, the current keys; earlier versions are not kept. A user without
    // keys gets an empty list, not an error.
    if (!it->second.public_key.empty()) {
      json::object k;
      k["version"] = it->second.keys_version;
      k["public_key"] = it->second.public_key;
      k["signing_key"] = it->second.signing_key;
      keys.push_back(std::move(k));
    }
    json::object o;
    o["keys"] = std::move(keys);
    return reply(200, o);
  }
  if (parts.size() == 4 && parts[2] == "keys" && parts[3] == "share" && method == "POST") {
    const auto *items = fields != nullptr ? fields->if_contains("envelopes") : nullptr;
    if (items == nullptr || !items->is_array() || items->as_array().empty()) {
      return error(400, "The request did not make sense.");
    }
    // An envelope is kept, and goes live to its person, when both are members of an epoch the
    // conversation has.
    for (const auto &item : items->as_array()) {
      const auto *o = item.if_object();
      const auto *c = o != nullptr ? o->if_contains("conversation_id") : nullptr;
      const auto *e = o != nullptr ? o->if_contains("epoch") : nullptr;
      const auto *to = o != nullptr ? o->if_contains("user_id") : nullptr;
      const auto *envelope = o != nullptr ? o->if_contains("envelope") : nullptr;
      if (c == nullptr || !c->is_int64() || e == nullptr || !e->is_int64() || to == nullptr ||
          !to->is_int64() || envelope == nullptr || !envelope->is_object()) {
        return error(400, "The request did not make sense.");
      }
      auto conv = conversations_.find(c->as_int64());
      if (conv == conversations_.end() || !conv->second.members.contains(user) ||
          !conv->second.members.contains(to->as_int64()) || e->as_int64() < 1 ||
          e->as_int64() > conv->second.current_epoch) {
        continue;
      }
      envelopes_.push_back(
          EnvelopeRow{next_envelope_++, c->as_int64(), e->as_int64(), to->as_int64(), *envelope});
      addressed_.emplace_back(
          to->as_int64(),
          event("keys.added", {{"conversation_id", *c}, {"epoch", *e}, {"envelope", *envelope}}));
    }
    Scripted done;
    // The reply does not say which envelopes were skipped.
    done.status = 204;
    return done;
  }
  if (parts.size() == 3 && parts[2] == "keys" && method == "GET") {
    std::int64_t after = 0;
    const std::string query = request.query();
    if (query.starts_with("after=")) {
      // "after=12" gives 12. The rest of the query must be a number; otherwise 0 is used and the
      // list starts from the beginning.
      after = number(query.substr(6)).value_or(0);
    }
    json::array rows;
    for (const auto &e : envelopes_) {
      // Envelope ids grow across conversations, so a client can pass the highest id it has seen
      // and get just the newer rows.
      if (e.user == user && e.id > after) {
        json::object row;
        row["id"] = e.id;
        row["conversation_id"] = e.conversation;
        row["epoch"] = e.epoch;
        row["envelope"] = e.envelope;
        rows.push_back(std::move(row));
      }
    }
    json::object o;
    o["keys"] = std::move(rows);
    // The matching rows go out in one answer, so there is no further page to ask for.
    o["more"] = false;
    return reply(200, o);
  }
  return std::nullopt;
}

}  // namespace dwen::testing
