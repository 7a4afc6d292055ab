#include "dwen/testing/demo_server.hpp"

#include <stdexcept>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/rand.h>

#include "dwen/proto/codec.hpp"

#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;
using detail::object_of;
using detail::reply;

namespace {

std::optional<std::string> bearer(const LoggedRequest &request) {
  const auto header = request.header("Authorization");
  if (!header || !header->starts_with("Bearer ")) {
    return std::nullopt;
  }
  return header->substr(7);
}

std::string text_at(const json::object &o, std::string_view key) {
  const auto *v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

}  // namespace

DemoServer::DemoServer(Options options)
    : live_(FakeLive::Options{nullptr, options.port}), dwen_(std::move(options.info)),
      conversations_(live_,
                     [this](const LoggedRequest &request) { return account_route(request); }),
      search_(live_, conversations_) {}

DemoServer::~DemoServer() {
  // Stop serving before the parts the handler reaches go.
  live_.set_handler({});
}

std::int64_t DemoServer::add_user(const std::string &email, const std::string &password,
                                  const std::string &name, bool admin) {
  const auto id = dwen_.add_user(email, password, name, admin);
  // Never given out: the person's real tokens are added as they sign in.
  proto::Bytes random(32);
  RAND_bytes(random.data(), static_cast<int>(random.size()));
  const auto placeholder = proto::codec::b64_encode(random);
  const auto same = conversations_.add_user(email.substr(0, email.find('@')), placeholder);
  if (same != id) {
    throw std::logic_error("demo server: people added out of order");
  }
  return id;
}

std::int64_t DemoServer::add_channel(const std::string &name, const std::string &topic,
                                     const std::vector<std::int64_t> &members) {
  const auto id = conversations_.add_conversation(name, "channel", members);
  std::lock_guard lock(mutex_);
  topics_[id] = topic;
  if (!default_channel_) {
    default_channel_ = id;
  }
  return id;
}

std::int64_t DemoServer::add_dm(std::int64_t a, std::int64_t b) {
  return conversations_.add_conversation("", "dm", {a, b});
}

std::optional<Scripted> DemoServer::account_route(const LoggedRequest &request) {
  const std::string path = request.path();
  const std::string &method = request.method;
  const bool files = path == "/api/v1/files" || path.starts_with("/files/") ||
                     path == "/api/v1/saved" || path == "/api/v1/activity" ||
                     path == "/api/v1/threads";
  if (files) {
    const auto token = bearer(request);
    std::optional<std::int64_t> user;
    {
      std::lock_guard lock(mutex_);
      if (auto it = token ? users_.find(*token) : users_.end(); it != users_.end()) {
        user = it->second;
      }
    }
    if (!user) {
      return detail::error(401, "You have been signed out. Sign in again.");
    }
    if (auto out = navigation_.handle(request, *user)) {
      return out;
    }
    if (auto out = files_.handle(request)) {
      return out;
    }
  }
  if (method == "GET" && path == "/api/v1/keys/requests") {
    return reply(200, json::object{{"requests", json::array{}}});
  }
  if (method == "POST" && path == "/api/v1/keys/share") {
    return reply(200, json::object{});
  }

  auto out = dwen_.handle(request);
  if (out && out->status == 204 && method == "DELETE" && path == "/api/v1/auth/token") {
    // Signed out: the token ends for the conversations and files too.
    const auto token = bearer(request).value_or("");
    conversations_.remove_token(token);
    std::lock_guard lock(mutex_);
    users_.erase(token);
    return out;
  }
  if (!out || out->status != 200) {
    return out;
  }
  auto body = object_of(out->body);
  if (!body) {
    return out;
  }
  if (method == "POST" && (path == "/api/v1/auth/token" || path == "/api/v1/auth/register")) {
    const auto *user = body->if_contains("user");
    const auto *id =
        user != nullptr && user->is_object() ? user->as_object().if_contains("id") : nullptr;
    if (id != nullptr && id->is_int64()) {
      const std::string token = text_at(*body, "token");
      if (path == "/api/v1/auth/register") {
        // A new person: the conversations learn of them under the same id.
        const std::string handle = text_at(user->as_object(), "handle");
        if (conversations_.add_user(handle, token) != id->as_int64()) {
          return detail::error(500, "The new account did not get its place.");
        }
      }
      conversations_.add_token(token, id->as_int64());
      std::lock_guard lock(mutex_);
      users_[token] = id->as_int64();
    }
    return out;
  }
  if (method == "PUT" && path == "/api/v1/keys/identity") {
    const auto token = bearer(request);
    std::optional<std::int64_t> user;
    {
      std::lock_guard lock(mutex_);
      if (auto it = token ? users_.find(*token) : users_.end(); it != users_.end()) {
        user = it->second;
      }
    }
    const auto *version = body->if_contains("keys_version");
    if (user && version != nullptr && version->is_int64()) {
      conversations_.set_keys(*user, text_at(*body, "public_key"), text_at(*body, "signing_key"),
                              version->as_int64());
    }
    return out;
  }
  if (method == "GET" && path == "/api/v1/bootstrap") {
    const auto *me = body->if_contains("me");
    const auto *id = me != nullptr && me->is_object() ? me->as_object().if_contains("id") : nullptr;
    if (id == nullptr || !id->is_int64()) {
      return out;
    }
    json::array conversations = conversations_.conversations_of(id->as_int64());
    for (auto &value : conversations) {
      auto &c = value.as_object();
      const auto counts = navigation_.counts(id->as_int64(), c.at("id").as_int64());
      c["unread"] = counts.unread;
      c["mentions"] = counts.mentions;
    }
    std::lock_guard lock(mutex_);
    for (auto &value : conversations) {
      auto &c = value.as_object();
      const auto cid = c.at("id").as_int64();
      auto topic = topics_.find(cid);
      c["topic"] = topic != topics_.end() ? topic->second : std::string();
      c["is_default"] = default_channel_ == cid;
      c["archived"] = false;
      if (auto *membership = c.if_contains("membership"); membership && membership->is_object()) {
        membership->as_object()["notify"] = "default";
      }
    }
    (*body)["conversations"] = std::move(conversations);
    return reply(200, *body);
  }
  return out;
}

}  // namespace dwen::testing
