// One session's live stream, read by a test: the core's live socket loop on a thread of its own,
// its items taken one by one. The loop asks the server over HTTP whether it still knows the
// session; it does so with an HTTP client of the feed's own. A client's engine lives on the
// context of its first request, and the session's own client may make its first request here
// and outlive the feed's context (with its sockets registered on that context's reactor).
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/live/socket.hpp"

namespace dwen::testing {

class LiveFeed {
 public:
  explicit LiveFeed(const core::api::ApiCtx &session) {
    core::api::ApiCtx ctx = core::api::connect(session.server, session.token);
    ctx.base = session.base;
    auto [sender, receiver] = core::socket::live_channel();
    receiver_.emplace(std::move(receiver));
    boost::asio::co_spawn(io_, core::socket::live_socket_loop(std::move(ctx), std::move(sender)),
                          [](std::exception_ptr) {});
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LiveFeed() {
    receiver_.reset();
    io_.stop();
    thread_.join();
  }
  LiveFeed(const LiveFeed &) = delete;
  LiveFeed &operator=(const LiveFeed &) = delete;

  // The next event of the type, skipping everything else; none after five quiet seconds.
  std::optional<boost::json::value> next(std::string_view type) {
    while (auto item = receiver_->receive_for(std::chrono::seconds(5))) {
      if (auto *e = std::get_if<core::socket::LiveItem::Event>(&item->value)) {
        const auto *o = e->value.if_object();
        if (o != nullptr && o->contains("type") && o->at("type").is_string() &&
            o->at("type").get_string() == type) {
          return e->value;
        }
      }
    }
    return std::nullopt;
  }
  // Whether the server ends the session (skipping everything before) within five quiet seconds.
  bool signed_out() {
    while (auto item = receiver_->receive_for(std::chrono::seconds(5))) {
      if (std::holds_alternative<core::socket::LiveItem::SignedOut>(item->value)) {
        return true;
      }
    }
    return false;
  }
  // Whether the next item says the stream is connected.
  bool connected() {
    auto item = receiver_->receive_for(std::chrono::seconds(5));
    return item && std::holds_alternative<core::socket::LiveItem::Connected>(item->value);
  }

 private:
  boost::asio::io_context io_;
  std::optional<core::socket::LiveReceiver> receiver_;
  std::thread thread_;
};

}  // namespace dwen::testing
