#include "dwen/core/home/sync.hpp"

#include <algorithm>
#include <functional>

#include <boost/json/object.hpp>

#include "dwen/core/reach/tunnels.hpp"
#include "dwen/core/session/session.hpp"

namespace dwen::core::home {

// g++ 12 mishandles temporaries with destructors inside a co_await expression, so each awaited
// call here is made in a statement of its own and its awaitable awaited by name.

asio::awaitable<Result<void>> add_to_list_task(vault::Home home, Listed entry) {
  std::function<std::vector<Listed>(std::vector<Listed>)> change =
      [entry = std::move(entry)](std::vector<Listed> entries) {
        std::erase_if(entries, [&](const Listed &listed) { return listed.id == entry.id; });
        entries.push_back(entry);
        return entries;
      };
  auto round = home::update_home_servers(std::move(home), std::move(change));
  co_return co_await std::move(round);
}

asio::awaitable<Result<void>> sign_out_home_task(ApiCtx home_ctx) {
  auto sign_out = session::sign_out(std::move(home_ctx));
  co_return co_await std::move(sign_out);
}

asio::awaitable<Result<std::vector<Opened>>>
join_listed_task(vault::Home home, std::vector<Held> held, std::string device) {
  auto read = home::list_home_servers(home);
  auto entries = co_await std::move(read);
  if (!entries) {
    co_return std::unexpected(std::move(entries.error()));
  }
  std::vector<Opened> joined;
  for (const Listed &entry : *entries) {
    const bool known = std::any_of(held.begin(), held.end(), [&](const Held &pair) {
      return (pair.server_id && *pair.server_id == entry.id) || pair.server == entry.address;
    });
    if (known) {
      continue;
    }
    auto join = home::present_passport(home, entry.address, device, std::nullopt, entry.id);
    auto opened = co_await std::move(join);
    if (opened) {
      joined.push_back(std::move(*opened));
    }
  }
  co_return joined;
}

namespace {

// The id the server being joined again must name in its challenge: for a server reached
// through a Connect the id of its pinned link (never what the server said of itself), else the
// one stored with the session, else what its description says now.
asio::awaitable<Result<std::string>> expected_id(const vault::Saved &saved) {
  if (saved.via && !saved.via->id.empty()) {
    co_return saved.via->id;
  }
  if (auto pinned = reach::connect_form_id(saved.server)) {
    co_return std::move(*pinned);
  }
  if (saved.server_id && !saved.server_id->empty()) {
    co_return *saved.server_id;
  }
  ApiCtx ctx = api::connect(saved.server, std::nullopt);
  auto describe = session::server_info(std::move(ctx));
  auto info = co_await std::move(describe);
  if (!info) {
    co_return std::unexpected(std::move(info.error()));
  }
  co_return std::move(info->id);
}

}  // namespace

asio::awaitable<Result<Opened>> renew_task(vault::Home home, vault::Saved saved,
                                           std::string device) {
  ApiCtx ctx = api::connect(saved.server, saved.token);
  auto issue = home::issue_passport(home);
  auto passport = co_await std::move(issue);
  if (!passport) {
    co_return std::unexpected(std::move(passport.error()));
  }
  boost::json::value body = boost::json::object{{"passport", passport_value(*passport)}};
  const std::string path = "/api/v1/auth/renew";
  auto renew = api::post<Renewed>(std::move(ctx), path, std::move(body));
  auto renewed = co_await std::move(renew);
  if (renewed) {
    vault::Saved copy = saved;
    copy.expires_at = std::move(renewed->expires_at);
    auto session = session::open_saved(copy);
    if (!session) {
      co_return std::unexpected(std::move(session.error()));
    }
    co_return Opened{std::move(*session), std::move(copy)};
  }
  if (renewed.error().status != 401) {
    co_return std::unexpected(std::move(renewed.error()));
  }
  // The server no longer knows the session: sign in there afresh with the home's passport.
  auto expect = expected_id(saved);
  auto expected = co_await std::move(expect);
  if (!expected) {
    co_return std::unexpected(std::move(expected.error()));
  }
  auto join = home::present_passport(std::move(home), saved.server, std::move(device), std::nullopt,
                                     std::move(*expected));
  co_return co_await std::move(join);
}

bool needs_renewal(const vault::Saved &saved, i18n::Instant now) {
  const bool has_home = saved.home.has_value();
  if (!saved.expires_at) {
    return has_home;
  }
  const auto expires = i18n::parse_rfc3339(*saved.expires_at);
  if (!expires) {
    return has_home;
  }
  if (!has_home) {
    return false;
  }
  // Fewer than N whole seconds left (the difference rounded toward minus infinity) is the same as
  // less than N seconds left. Comparing instants keeps a far-off time from overflowing the
  // difference.
  if (now > i18n::Instant::max() - renewal_threshold) {
    return true;
  }
  return *expires < now + renewal_threshold;
}

}  // namespace dwen::core::home
