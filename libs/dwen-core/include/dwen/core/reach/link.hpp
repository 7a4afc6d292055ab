// Making a tunnel's link: admission through the Connect, then a race of every route (the nearby
// server, the answer's direct and relay addresses 250 ms apart, punches from 1 s on, one at a
// time); the first QUIC handshake wins and every other attempt is abandoned.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "dwen/core/quic/quic.hpp"
#include "dwen/core/reach/tunnels.hpp"
#include "dwen/proto/admit.hpp"
#include "dwen/proto/tls.hpp"

namespace dwen::core::reach {

// The tunnel's live link, made now when the slot is empty or its link is dead; or the text to
// show. Holds the tunnel's link lock throughout.
asio::awaitable<std::expected<Link, std::string>> establish_link(std::shared_ptr<Tunnel> tunnel);

// The QUIC client configuration pinned to the tunnel's server key ("dwen/1", server name
// "dwen", keep-alive 15 s); none when the key does not decode.
std::shared_ptr<const quic::ClientConfig> client_config(const Tunnel &tunnel);
// A QUIC client configuration from a TLS configuration of the tls module.
std::shared_ptr<const quic::ClientConfig> quic_config(const proto::tls::ClientConfig &tls,
                                                      std::chrono::milliseconds keep_alive);

// One attempt: waits `delay`, then a handshake bounded by 8 s. Writes no diagnostics.
asio::awaitable<Link> connect_server(std::chrono::milliseconds delay,
                                     std::shared_ptr<quic::Endpoint> endpoint,
                                     std::shared_ptr<const quic::ClientConfig> config,
                                     asio::ip::udp::endpoint address);
// A started connection's handshake, failing with "timed out" when it has not completed within
// `limit`.
asio::awaitable<std::expected<void, std::string>>
connect_within(std::shared_ptr<quic::Connection> connection, std::chrono::milliseconds limit);

// An IPv4 address and port, or a bracketed IPv6 address and port; no name is looked up.
std::optional<asio::ip::udp::endpoint> parse_socket_address(std::string_view text);

// Admission through the tunnel's Connect: the opened answer, or the text to show.
asio::awaitable<std::expected<proto::admit::Answer, std::string>>
request_admission(std::shared_ptr<Tunnel> tunnel);
// The credential a Via proves: device, else invite, else public (a secret that does not decode
// counts as absent).
proto::admit::AdmitCredential choose_credential(const Via &via);
// The compact JSON body of an admission request.
std::string admission_body(const proto::admit::Request &request);
// What a non-2xx admission reply means, given its body and whether the request was public.
std::string refusal_text(std::string_view body, bool was_public, std::string_view label);

// One punch through a Connect's rendezvous; nothing when it gives no link.
asio::awaitable<Link> punch_through(std::shared_ptr<Tunnel> tunnel, std::string via,
                                    std::string ticket);
// The rendezvous host of a `via`: without a valid port suffix, and without the brackets of an
// IPv6 literal.
std::string rendezvous_host(std::string_view via);

// The nearby attempt: an mDNS search for the server id, then one attempt at its first address.
asio::awaitable<Link> try_nearby(std::string server_id, std::shared_ptr<quic::Endpoint> endpoint,
                                 std::shared_ptr<const quic::ClientConfig> config);

// The server's name for messages: the Via name, or "The server".
std::string server_label(const Tunnel &tunnel);
// "Cannot reach {host}."
std::string cannot_reach_text(std::string_view host);
// Writes "dwen-core: {message}" to standard error while DWEN_DEBUG exists (any value).
void debug_log(std::string_view message);
// The rendering of an admission result in the "admitted: {}" line (never the ticket).
std::string render_admission(const std::expected<proto::admit::Answer, std::string> &result);

}  // namespace dwen::core::reach
