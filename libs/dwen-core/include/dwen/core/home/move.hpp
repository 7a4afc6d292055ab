// Moving the account to a new home: a new account there that carries the same identity keys,
// keys version and account identifier, the home's list of servers copied over, and every listed
// server joined again through the new home with a move proof.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/home/home.hpp"
#include "dwen/core/keys/vault.hpp"

namespace dwen::core::home {

// A listed server that did not take the move, with its answer.
struct Refused {
  home::Listed entry;
  api::ApiError error;
};

// What a move gives once the account exists at the new home. The new home record (with its
// token) is always here so that the caller can store it: an account made there is never thrown
// away because a later step failed.
struct Moved {
  vault::Home home;
  // The new home's own session first (none when the new home is a Connect, or when it could not
  // be opened), then one per listed server that took the move, in list order.
  std::vector<home::Opened> sessions;
  // The first failure after the account was made: the identity upload or the new handle (then
  // nothing further was tried), the new home's own session, reading the current home's list (then
  // no server was joined) or storing it at the new home (the servers were still joined).
  std::optional<api::ApiError> failure;
  // Whether the new home holds the list now.
  bool list_copied = false;
  // The listed servers that refused or could not be reached, in list order.
  std::vector<Refused> refused;
};

// The move itself. Before anything is registered the new home's description must read and name a
// home part ("That address is not a home for accounts." otherwise); then the prelogin and the
// registration with the trimmed name and email. A failure up to and including the registration is
// the error result; every later one is reported inside Moved.
asio::awaitable<api::Result<Moved>> register_at_home(vault::Home current, std::string address,
                                                     std::string name, std::string email,
                                                     std::string password, std::string device,
                                                     session::StopFlag stop = nullptr);

}  // namespace dwen::core::home
