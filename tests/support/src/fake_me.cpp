// The signed-in person's own record in the stateful fake: the profile (name, handle, title, the
// notification level and time zone, with the display name worked out again), away,
// do-not-disturb, and the sealed server list every account may keep.
#include <algorithm>
#include <chrono>

#include "dwen/i18n/time.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;

namespace {

// Longest profile text taken; a longer one is refused rather than stored.
constexpr std::size_t longest_text = 200;

// Text made only of spaces, tabs and newlines comes back empty, which the callers treat as no name
// or no handle.
std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// Capitals are refused rather than lowered, so handles can be compared byte for byte.
bool handle_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

Scripted me_reply(const json::object &user) {
  return detail::reply(200, json::object{{"user", user}});
}

}  // namespace

// Must agree with me_route, which relies on this list: it takes a GET to be for the server list
// and what is left at its end to be the profile PATCH.
bool FakeDwen::me_path(const std::string &method, const std::string &path) {
  return (method == "PATCH" && path == "/api/v1/me") ||
         (method == "PUT" && (path == "/api/v1/me/away" || path == "/api/v1/me/dnd")) ||
         ((method == "GET" || method == "PUT") && path == "/api/v1/me/servers");
}

// Expects a request that me_path has accepted. Each branch checks its input before it touches the
// account, so an error reply leaves the account as it was.
Scripted FakeDwen::me_route(Account &account, const LoggedRequest &request) {
  const std::string path = request.path();
  if (request.method == "GET") {  // "/api/v1/me/servers"
    json::object body;
    if (account.servers) {
      body["servers"] = *account.servers;
    } else {
      body["servers"] = nullptr;
    }
    return detail::reply(200, body);
  }
  const auto body = detail::body_object(request);
  if (!body) {
    return detail::error(400, "The request did not make sense.");
  }
  if (path == "/api/v1/me/servers") {
    const auto *servers = body->if_contains("servers");
    // The member has to be present: null clears the list, while leaving it out is an error. The
    // string is stored as given, without a look inside.
    if (servers == nullptr || !(servers->is_string() || servers->is_null())) {
      return detail::error(400, "The list did not make sense.");
    }
    if (servers->is_string()) {
      account.servers = std::string(servers->as_string());
    } else {
      account.servers.reset();
    }
    Scripted done;
    done.status = 204;
    return done;
  }
  if (path == "/api/v1/me/away") {
    const auto *away = body->if_contains("away");
    if (away == nullptr || !away->is_bool()) {
      return detail::error(400, "The request did not make sense.");
    }
    account.user["away"] = away->as_bool();
    return me_reply(account.user);
  }
  if (path == "/api/v1/me/dnd") {
    const auto *minutes = body->if_contains("minutes");
    // null ends do-not-disturb, and a number must lie in 1 to 43200 minutes (60 * 24 * 30, thirty
    // days), so 43201 is refused. The type is tested first because as_int64 throws on another
    // kind.
    if (minutes == nullptr || !(minutes->is_null() || minutes->is_int64()) ||
        (minutes->is_int64() && (minutes->as_int64() < 1 || minutes->as_int64() > 60 * 24 * 30))) {
      return detail::error(400, "The request did not make sense.");
    }
    if (minutes->is_int64()) {
      // Cut to whole seconds before adding: 30 minutes asked for at 12:00:00.750 end at 12:30:00.
      const auto until = std::chrono::floor<std::chrono::seconds>(i18n::now()) +
                         std::chrono::minutes(minutes->as_int64());
      account.user["dnd_until"] = i18n::format_rfc3339(until);
    } else {
      // Off is shown by the member being absent, not by a null.
      account.user.erase("dnd_until");
    }
    return me_reply(account.user);
  }

  // PATCH "/api/v1/me": every member given is checked before any is stored.
  json::object next = account.user;
  for (const auto *key : {"name", "title", "timezone"}) {
    if (const auto *value = body->if_contains(key); value != nullptr) {
      // The size is in bytes and is taken before trimming, so 201 spaces are refused although they
      // would trim to nothing. A letter of two UTF-8 bytes counts as two.
      if (!value->is_string() || value->as_string().size() > longest_text) {
        return detail::error(400, "The request did not make sense.");
      }
      next[key] = trimmed(std::string_view(value->as_string()));
    }
  }
  if (const auto *value = body->if_contains("handle"); value != nullptr) {
    if (!value->is_string()) {
      return detail::error(400, "The request did not make sense.");
    }
    const std::string handle = trimmed(std::string_view(value->as_string()));
    if (handle.empty()) {
      return detail::error(400, "Choose a handle.");
    }
    // Checked after trimming, so blanks around a handle are forgiven but one inside it is not.
    if (handle.size() > 40 || !std::all_of(handle.begin(), handle.end(), handle_char)) {
      return detail::error(
          400, "A handle is up to 40 lower-case letters, digits, dots, dashes and underscores.");
    }
    for (const auto &[email, other] : accounts_) {
      // The person's own account is passed over, so sending the present handle again is no
      // conflict. at() throws if an account has no handle, so each must have one.
      if (other.id != account.id && other.user.at("handle").as_string() == handle) {
        return detail::error(409, "That handle is taken.");
      }
    }
    next["handle"] = handle;
  }
  if (const auto *value = body->if_contains("notify"); value != nullptr) {
    if (!value->is_string() || (value->as_string() != "all" && value->as_string() != "mentions" &&
                                value->as_string() != "none")) {
      return detail::error(400, "The request did not make sense.");
    }
    next["notify"] = *value;
  }
  // The name shown for the person: their name, or their handle while they have none.
  const auto &name = next.at("name").as_string();
  // Read from `next`, so a name and handle changed together both count: a name of two spaces was
  // trimmed to empty, and the new handle is shown. The right side is evaluated before operator[]
  // can grow the object, which matters because `name` refers into it.
  next["display_name"] = name.empty() ? next.at("handle") : json::value(name);
  account.user = std::move(next);
  return me_reply(account.user);
}

}  // namespace dwen::testing
