// The first load of an open server: its bootstrap, the check that it is still the server the
// session was made with, the key envelopes waiting for the account and, beside them, the newest
// page of the conversation its workspace opens first.
#pragma once

#include "dwen/core/api/api.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/session/bootstrap.hpp"
#include "dwen/core/keys/keyring.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace dwen::workspace {

// The newest page of one conversation, its messages opened.
struct FirstPage {
  std::int64_t conversation = 0;
  core::conversation::PageResult page;
};

// What a server's workspace is built from.
struct FirstLoad {
  FirstLoad() = default;
  // A bootstrap alone: the workspace loads the first page itself.
  FirstLoad(core::records::Bootstrap first) : bootstrap(std::move(first)) {}  // NOLINT
  core::records::Bootstrap bootstrap;
  // The page of the conversation the workspace opens first, when it came with the load.
  std::optional<FirstPage> page;
};

// GET "/api/v1/bootstrap"; then, when a server id is stored and the bootstrap reports another
// non-empty one, the identity-changed error without status; then the envelopes are fetched into
// the keyring, their failure ignored, and at the same time the newest page of the conversation
// opened first, whose messages are opened once the envelopes are in. A page that could not be
// fetched is left out (the workspace asks for it again). I/O job.
boost::asio::awaitable<core::api::Result<FirstLoad>>
first_load_task(core::api::ApiCtx ctx, std::optional<std::string> server_id,
                core::keyring::Shared keyring);

}  // namespace dwen::workspace
