/*
 * Turns typed text into a host, asks that host for a small JSON document over HTTPS and hands the
 * outcome to the app view. on_add_connect drives it: connect_host cleans and checks the input,
 * begin_connect_check claims the app view's single check, and the coroutine runs through run_io
 * until its callback calls on_connect_added. Along the check itself an empty optional means
 * success and a string is the text to show. The replaceable job is the one piece of state kept
 * here.
 */
#include "app/app_connects.hpp"

#include "app/app.hpp"
#include "dialogs/dialog.hpp"
#include "shell/io.hpp"

#include "dwen/core/api/api.hpp"
#include "dwen/core/reach/link.hpp"
#include "dwen/core/reach/resolve.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

#include <boost/json/parse.hpp>

#include <cstdio>
#include <cstdlib>

namespace dwen::app_connects {

namespace api = core::api;

namespace {

CheckJob &check_job() {
  static CheckJob job;
  return job;
}

}  // namespace

std::string normalise_connect_input(const QString &typed) {
  std::string text = i18n::to_lower(dialog::input_text(typed));
  constexpr std::string_view https = "https://";
  while (text.starts_with(https)) {
    text.erase(0, https.size());
  }
  while (!text.empty() && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

std::expected<std::optional<std::string>, std::string> connect_host(const QString &typed) {
  std::string host = normalise_connect_input(typed);
  if (host.empty()) {
    return std::nullopt;
  }
  // Only a bare host (and port) may go into the check's URL and the accounts file: a scheme, a
  // user, a path, a query or a fragment would change what is asked, or of whom.
  if (!core::reach::is_connect_host(host) || host.find("..") != std::string::npos ||
      host.ends_with('.')) {
    return std::unexpected(not_a_host_text());
  }
  return host;
}

std::string connect_not_found_text(std::string_view host) {
  return i18n::fill_placeholders(i18n::t("{host} is not a Dwen Connect."), {{"host", host}});
}

std::string not_a_host_text() {
  return i18n::t("Type the Connect's host name alone, with its port if it needs one, such as "
                 "connect.example.org.");
}

boost::asio::awaitable<std::optional<std::string>>
check_connect(std::string host, std::chrono::milliseconds timeout) {
  auto client = api::client_builder().request_timeout(timeout).build();
  if (!client) {
    std::fputs("the HTTP client builds\n", stderr);
    std::abort();
  }
  auto reply = co_await api::exchange(std::move(*client), api::Method::Get,
                                      "https://" + host + "/.well-known/dwen");
  if (!reply) {
    co_return core::reach::cannot_reach_text(host);
  }
  // The read is bounded by the reply's own JSON limit. A body that can't be read gives the "not a
  // Connect" text, while a failed exchange above gives the "cannot reach" text.
  auto text = co_await reply->read_all(reply->limits().json_body);
  if (!text) {
    co_return connect_not_found_text(host);
  }
  boost::system::error_code ec;
  // The overload with an error code reports malformed JSON through ec instead of throwing out of
  // the coroutine.
  const boost::json::value doc = boost::json::parse(*text, ec);
  if (ec || !doc.is_object()) {
    co_return connect_not_found_text(host);
  }
  const auto *kind = doc.as_object().if_contains("kind");
  // The order matters: the pointer and the type are tested before as_string, which needs a value
  // that holds a string.
  if (kind == nullptr || !kind->is_string() || kind->as_string() != "connect") {
    co_return connect_not_found_text(host);
  }
  co_return std::nullopt;
}

void set_check_job_for_tests(CheckJob job) {
  check_job() = std::move(job);
}

void on_add_connect(app::DwenApp &app) {
  auto typed = connect_host(app.connectInput());
  // Empty input is an expected that holds an empty optional, so it is told apart from the error
  // case before anything else is touched.
  if (typed && !*typed) {
    return;
  }
  // Tested before the error is shown, so a bad text typed during a running check leaves that
  // check's display alone.
  if (app.connect_busy()) {
    return;
  }
  if (!typed) {
    app.on_connect_added({}, typed.error());
    return;
  }
  const std::string host = **typed;
  if (!app.begin_connect_check()) {
    return;
  }
  // An unset std::function is false and selects check_connect. The host is copied into the job
  // because the callback below needs it as well.
  auto job = check_job() ? check_job()(host) : check_connect(host);
  // run_io drops the result when the app view is gone.
  io::run_io(&app, std::move(job), [view = &app, host](std::optional<std::string> error) {
    view->on_connect_added(host, std::move(error));
  });
}

}  // namespace dwen::app_connects
