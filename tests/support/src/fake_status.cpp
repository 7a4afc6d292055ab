// The status of the signed-in person in the stateful fake: an emoji, a text and the minutes
// after which it clears.
#include <chrono>

#include "dwen/i18n/time.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;

Scripted FakeDwen::put_status(Account &account, const LoggedRequest &request) {
  const auto body = detail::body_object(request);
  if (!body || !body->contains("emoji") || !body->at("emoji").is_string() ||
      !body->contains("text") || !body->at("text").is_string()) {
    return detail::error(400, "The request did not make sense.");
  }
  const auto *minutes = body->if_contains("minutes");
  // Missing or null minutes mean a status that never clears; 0, negative numbers and fractions
  // such as 1.5 are refused.
  if (minutes != nullptr && !minutes->is_null() &&
      (!minutes->is_int64() || minutes->as_int64() < 1)) {
    return detail::error(400, "The request did not make sense.");
  }
  json::object status;
  status["emoji"] = body->at("emoji");
  status["text"] = body->at("text");
  if (minutes != nullptr && minutes->is_int64()) {
    // Stored as a moment, not a duration: 30 minutes set at 12:00 give 12:30.
    status["expires_at"] =
        i18n::format_rfc3339(i18n::now() + std::chrono::minutes(minutes->as_int64()));
  } else {
    // The key is written as null here, so a status object has the same three keys either way.
    status["expires_at"] = nullptr;
  }
  // Replaces the former status whole, and only after all checks have passed.
  account.user["status"] = std::move(status);
  return detail::reply(200, json::object{{"user", account.user}});
}

}  // namespace dwen::testing
