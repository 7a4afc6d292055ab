#pragma once

// Starting and stopping the fake servers' listener: one io_context on its own thread, accepting
// on 127.0.0.1, plain or TLS with a test CA's server certificate. `State` holds `io`,
// `acceptor`, `tls` (an optional ssl context), `port`, `thread` and an `accept_loop()` coroutine.

#include <cstdint>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "dwen/testing/test_ca.hpp"

namespace dwen::testing::detail {

// `port` 0 takes any free port; the one taken is in state->port.
template <class State>
void start_loopback(const std::shared_ptr<State> &state, const TestCa *tls, std::uint16_t port) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  if (tls != nullptr) {
    auto &ctx = state->tls.emplace(asio::ssl::context::tls_server);
    ctx.use_certificate_chain(asio::buffer(tls->server_cert_pem()));
    ctx.use_private_key(asio::buffer(tls->server_key_pem()), asio::ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  state->acceptor.open(endpoint.protocol());
  state->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state->acceptor.bind(endpoint);
  state->acceptor.listen();
  state->port = state->acceptor.local_endpoint().port();
  asio::co_spawn(state->io, state->accept_loop(), asio::detached);
  state->thread = std::thread([state] { state->io.run(); });
}

template <class State> void stop_loopback(State &state) {
  state.io.stop();
  state.thread.join();
  // The server thread is gone: close the listener here, so the port refuses at once.
  boost::system::error_code ec;
  state.acceptor.close(ec);
}

}  // namespace dwen::testing::detail
