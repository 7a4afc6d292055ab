// The account settings' requests in the stateful fake: signing a device out and changing the
// password (the login secret and key backup replaced, every other token of the account ended).
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>

#include "dwen/proto/codec.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;
namespace codec = proto::codec;

namespace {

// Gives the form in which an account's login secret is stored, so a password in clear can be
// compared with it as text.
std::string digest_of(std::string_view text) {
  return codec::b64_encode(codec::sha256(codec::as_bytes(text)));
}

}  // namespace

// Must stay in step with settings_route, which takes whatever is not a DELETE as a password change
// and cuts the path by the length of this prefix.
bool FakeDwen::settings_path(const std::string &method, const std::string &path) {
  return (method == "DELETE" && path.starts_with("/api/v1/auth/tokens/")) ||
         (method == "POST" && path == "/api/v1/me/password");
}

Scripted FakeDwen::settings_route(Account &account, const LoggedRequest &request) {
  const std::string path = request.path();
  const std::string token = request.header("Authorization")->substr(7);
  if (request.method == "DELETE") {
    // The prefix checked in settings_path is 20 characters long, so "/api/v1/auth/tokens/12"
    // leaves "12".
    const std::string_view id_text = std::string_view(path).substr(20);
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    // The whole rest has to be a number: "12x" stops early, while an empty or too large one sets
    // ec.
    if (ec != std::errc() || end != id_text.data() + id_text.size()) {
      return detail::error(404, "No such device.");
    }
    // The owner is matched too, so another account's device gets the same answer as one that does
    // not exist.
    const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const Device &d) {
      return d.id == id && d.user_id == account.id;
    });
    if (found == devices_.end()) {
      return detail::error(404, "No such device.");
    }
    devices_.erase(found);
    // A token maps to a pair of account id and device id.
    std::erase_if(tokens_, [&](const auto &entry) { return entry.second.second == id; });
    Scripted done;
    done.status = 204;
    return done;
  }
  const auto body = detail::body_object(request);
  const auto *current = body ? body->if_contains("current") : nullptr;
  const auto *next = body ? body->if_contains("new") : nullptr;
  const auto *backup = body ? body->if_contains("key_backup") : nullptr;
  // The backup has to be named even when it stays as it is: null keeps the stored one, a missing
  // key is refused.
  if (current == nullptr || !current->is_string() || next == nullptr || !next->is_string() ||
      next->as_string().empty() || backup == nullptr ||
      !(backup->is_string() || backup->is_null())) {
    return detail::error(400, "The request did not make sense.");
  }
  // CRYPTO_memcmp reads the same length from both sides, hence the size check before it.
  const std::string held = digest_of(std::string_view(current->as_string()));
  if (held.size() != account.auth_digest.size() ||
      CRYPTO_memcmp(held.data(), account.auth_digest.data(), held.size()) != 0) {
    return detail::error(401, "Wrong password.");
  }
  account.auth_digest = digest_of(std::string_view(next->as_string()));
  if (backup->is_string()) {
    account.key_backup = std::string(backup->as_string());
  }
  // Looked up before the erasing below; the device behind this request stays signed in.
  const std::uint64_t this_device = tokens_.at(token).second;
  std::erase_if(tokens_, [&](const auto &entry) {
    return entry.second.first == account.id && entry.first != token;
  });
  std::erase_if(devices_,
                [&](const Device &d) { return d.user_id == account.id && d.id != this_device; });
  Scripted done;
  done.status = 204;
  return done;
}

}  // namespace dwen::testing
