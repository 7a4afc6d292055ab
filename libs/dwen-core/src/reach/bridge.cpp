// One local connection carried as one bidirectional stream of the tunnel's link.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "dwen/core/reach/link.hpp"
#include "dwen/core/reach/tunnels.hpp"
#include "dwen/i18n/i18n.hpp"

namespace dwen::core::reach {

using asio::ip::tcp;

asio::awaitable<void> answer_and_close(tcp::socket &local, const std::string &reply) {
  auto [wec, written] =
      co_await asio::async_write(local, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  (void)written;
  boost::system::error_code ignored;
  if (!wec) {
    local.shutdown(tcp::socket::shutdown_send, ignored);
    asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::milliseconds(250));
    std::array<char, 4096> sink{};
    std::size_t drained = 0;
    auto drain = [&]() -> asio::awaitable<void> {
      while (drained < (std::size_t{1} << 20)) {
        auto [rec, n] =
            co_await local.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        if (rec || n == 0) {
          break;
        }
        drained += n;
      }
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (drain() || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  }
  local.close(ignored);
}

namespace {

asio::awaitable<void> answer_unavailable(tcp::socket &local, std::string_view text) {
  co_await answer_and_close(local, reply_unavailable(text));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
    v.remove_prefix(1);
  }
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) {
    v.remove_suffix(1);
  }
  return v;
}

}  // namespace

bool head_names_host(std::string_view head, std::string_view expected) {
  auto end = head.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    return false;
  }
  head = head.substr(0, end + 2);
  // Skip the request line; every further line up to the blank one is a header.
  auto pos = head.find("\r\n");
  if (pos == 0) {
    return false;
  }
  int hosts = 0;
  bool matches = false;
  for (pos += 2; pos < head.size();) {
    auto eol = head.find("\r\n", pos);
    auto line = head.substr(pos, eol - pos);
    pos = eol + 2;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      return false;
    }
    if (ascii_iequal(line.substr(0, colon), "host")) {
      ++hosts;
      matches = trim_ows(line.substr(colon + 1)) == expected;
    }
  }
  // A second Host line could be read either way by the server; only one unambiguous one passes.
  return hosts == 1 && matches;
}

namespace {

// Reads the local client's first request head, at most `limit` bytes, and gives everything read
// (the head and any bytes after it) when the head is complete and names this tunnel as its Host.
// A page in a web browser can reach 127.0.0.1 under a name of its own choosing; such requests
// carry that name, never the tunnel's address, and must not be carried with this person's
// admission.
asio::awaitable<std::optional<std::string>> read_admitted_head(tcp::socket &local,
                                                               std::string_view expected_host) {
  std::string got;
  bool complete = false;
  auto read = [&]() -> asio::awaitable<void> {
    std::array<char, kHeadLimit> buf{};
    while (got.size() < kHeadLimit) {
      auto [ec, n] = co_await local.async_read_some(
          asio::buffer(buf.data(), kHeadLimit - got.size()), asio::as_tuple(asio::use_awaitable));
      if (ec || n == 0) {
        co_return;
      }
      // The end of the head may straddle two reads.
      const auto from = got.size() < 3 ? 0 : got.size() - 3;
      got.append(buf.data(), n);
      if (got.find("\r\n\r\n", from) != std::string::npos) {
        complete = true;
        co_return;
      }
    }
  };
  asio::steady_timer limit(co_await asio::this_coro::executor, kHeadTimeout);
  using namespace asio::experimental::awaitable_operators;
  co_await (read() || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (!complete || !head_names_host(got, expected_host)) {
    co_return std::nullopt;
  }
  co_return got;
}

}  // namespace

asio::awaitable<void> bridge_connection(tcp::socket local, std::shared_ptr<Tunnel> tunnel) {
  boost::system::error_code ec;
  const auto here = local.local_endpoint(ec);
  std::optional<std::string> first;
  if (!ec) {
    first = co_await read_admitted_head(local, here.address().to_string() + ":" +
                                                   std::to_string(here.port()));
  }
  if (!first) {
    co_await answer_and_close(local, std::string(kMisdirectedReply));
    co_return;
  }
  auto link = co_await establish_link(tunnel);
  if (!link) {
    co_await answer_unavailable(local, link.error());
    co_return;
  }
  auto opened = co_await (*link)->open_stream();
  if (!opened) {
    {
      auto guard = co_await tunnel->lock_link();
      // Only the link that failed is thrown out; a newer one another bridge made stays.
      if (guard.slot() == *link) {
        guard.slot().reset();
      }
    }
    link->reset();
    co_await answer_unavailable(local, i18n::t("The connection to the server dropped. Try again."));
    co_return;
  }
  auto stream = std::move(*opened);
  // Writes to the local client are tried at once (see to_local); the reads still wait. An
  // answer comes in pieces as the stream delivers it: each piece goes out when written, never
  // held back until the client acknowledges the one before.
  local.non_blocking(true, ec);
  if (!ec) {
    local.set_option(tcp::no_delay(true), ec);
  }
  if (ec) {
    co_return;
  }

  auto to_server = [&]() -> asio::awaitable<void> {
    // What was read to check the head goes first, unchanged.
    if (!co_await stream->write_all(
            std::span(reinterpret_cast<const std::uint8_t *>(first->data()), first->size()))) {
      (void)stream->finish();
      co_return;
    }
    std::vector<std::uint8_t> buf(16384, 0);
    for (;;) {
      auto [ec, n] =
          co_await local.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec || n == 0) {
        break;
      }
      if (!co_await stream->write_all(std::span(buf.data(), n))) {
        break;
      }
    }
    (void)stream->finish();
  };
  auto to_local = [&]() -> asio::awaitable<void> {
    // Room for what one batch of datagrams brings: a large answer costs one write to the local
    // client per batch, not one per 8 KiB.
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      auto n = co_await stream->read_some(buf);
      if (!n || *n == 0) {
        break;
      }
      // Most pieces fit the socket's buffer and are written at once; only the rest waits for
      // the reactor (each wait costs a turn of the strand, a small answer's largest cost).
      boost::system::error_code failed;
      std::size_t written = local.write_some(asio::buffer(buf.data(), *n), failed);
      if (failed == asio::error::would_block || failed == asio::error::try_again) {
        failed.clear();
        written = 0;
      }
      if (failed) {
        break;
      }
      if (written < *n) {
        auto [wec, rest] =
            co_await asio::async_write(local, asio::buffer(buf.data() + written, *n - written),
                                       asio::as_tuple(asio::use_awaitable));
        if (wec || rest == 0) {
          break;
        }
      }
    }
    boost::system::error_code ignored;
    local.shutdown(tcp::socket::shutdown_send, ignored);
  };
  using namespace asio::experimental::awaitable_operators;
  co_await (to_server() && to_local());
  boost::system::error_code ignored;
  local.close(ignored);
  stream.reset();
}

}  // namespace dwen::core::reach
