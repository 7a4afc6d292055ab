// Adding a Connect directory: what was typed becomes a Connect host (a host name, or a host name
// and a port, lower-cased, with nothing a URL would read as a user, path, query or fragment),
// the host is asked on the I/O runtime whether it is a Connect, and the app view stores it or
// shows why not.
#pragma once

#include <QString>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dwen::app {
class DwenApp;
}

namespace dwen::app_connects {

// Trimmed of white space, lower-cased, every leading "https://" and every trailing "/" removed.
std::string normalise_connect_input(const QString &typed);

// The host to check: none when nothing is left (nothing happens), or the error to show when what
// is left is not a Connect host.
std::expected<std::optional<std::string>, std::string> connect_host(const QString &typed);

// "{host} is not a Dwen Connect."
std::string connect_not_found_text(std::string_view host);
// The error of a typed text that is no Connect host.
std::string not_a_host_text();

// Asks "https://{host}/.well-known/dwen": nothing when its JSON names the kind "connect" (whatever
// the HTTP status), else the text to show. `host` must be a Connect host.
boost::asio::awaitable<std::optional<std::string>>
check_connect(std::string host, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The job each check runs, replaceable by tests; check_connect unless set.
using CheckJob = std::function<boost::asio::awaitable<std::optional<std::string>>(std::string)>;
void set_check_job_for_tests(CheckJob job);

// "Add" of the Connect page: reads the app view's input; nothing typed, or a check already in
// flight, does nothing; a text that is no host shows its error; otherwise the check starts and its
// result reaches the app view (when it still exists) through on_connect_added.
void on_add_connect(app::DwenApp &app);

}  // namespace dwen::app_connects
