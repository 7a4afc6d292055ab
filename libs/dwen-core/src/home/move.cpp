#include "dwen/core/home/move.hpp"

#include <boost/json/object.hpp>

#include "dwen/core/keys/identity.hpp"
#include "dwen/core/keys/message.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "dwen/proto/record.hpp"

namespace dwen::core::home {

namespace codec = proto::codec;

namespace {

// g++ 12 mishandles temporaries with destructors inside a co_await expression, so each awaited
// call here is made in a statement of its own and its awaitable awaited by name.

ApiError plain_error(std::string message) {
  return ApiError{std::move(message), std::nullopt};
}

std::string trimmed(std::string_view text) {
  return std::string(i18n::trim_white_space(text));
}

std::string handle_text(const proto::record::Handle &handle) {
  return "@" + handle.name + "@" + handle.domain;
}

}  // namespace

asio::awaitable<Result<Moved>> register_at_home(vault::Home current, std::string address,
                                                std::string name, std::string email,
                                                std::string password, std::string device,
                                                session::StopFlag stop) {
  auto ecdh = codec::decode_private_key(current.ecdh);
  if (!ecdh) {
    co_return std::unexpected(api::codec_error(ecdh.error()));
  }
  auto sign = codec::decode_private_key(current.sign);
  if (!sign) {
    co_return std::unexpected(api::codec_error(sign.error()));
  }
  const identity::IdentityKeys keys{std::move(*ecdh), std::move(*sign)};
  api::ApiCtx ctx = api::connect(address, std::nullopt);

  // The new home is looked at before an account is made there: an address that is not a home
  // would otherwise be left holding an account nobody uses.
  auto describe = session::server_info(ctx);
  auto description = co_await std::move(describe);
  if (!description || !description->home) {
    co_return std::unexpected(plain_error(i18n::t("That address is not a home for accounts.")));
  }
  const records::HomeInfo home_info = *description->home;

  auto stretch = session::prelogin(ctx, email, std::move(password), std::move(stop));
  auto secrets = co_await std::move(stretch);
  if (!secrets) {
    co_return std::unexpected(std::move(secrets.error()));
  }
  boost::json::object register_body;
  register_body["name"] = trimmed(name);
  register_body["email"] = trimmed(email);
  register_body["auth"] = secrets->auth;
  register_body["device"] = device;
  auto registration =
      api::post_signed(ctx, "/api/v1/auth/register", boost::json::value(std::move(register_body)));
  auto signed_reply = co_await std::move(registration);
  if (!signed_reply) {
    co_return std::unexpected(std::move(signed_reply.error()));
  }

  // From here on the account exists at the new home: whatever fails later, the new home record
  // and its token go back to the caller.
  api::ApiCtx authed = api::with_token(ctx, signed_reply->token);
  Moved out;
  out.home.server = authed.server;
  out.home.token = signed_reply->token;
  out.home.handle = "@" + signed_reply->user.handle + "@" + home_info.domain;
  out.home.domain = home_info.domain;
  out.home.account = current.account;
  out.home.listk = codec::b64_encode(secrets->list_key);
  out.home.ecdh = current.ecdh;
  out.home.sign = current.sign;
  out.home.keys_version = current.keys_version;

  auto handle = proto::record::parse_handle(out.home.handle);
  if (!handle) {
    out.failure = api::codec_error(handle.error());
    co_return out;
  }
  out.home.handle = handle_text(*handle);
  const std::string move_proof = proto::record::sign_move(keys.sign, current.account, *handle);

  boost::json::object moving;
  moving["account"] = current.account;
  moving["keys_version"] = current.keys_version;
  moving["proof"] = move_proof;
  boost::json::object identity_body;
  identity_body["public_key"] = identity::ecdh_public_key(keys);
  identity_body["signing_key"] = identity::signing_public_key(keys);
  identity_body["key_backup"] =
      identity::make_key_backup(keys, secrets->backup_key, signed_reply->user.id);
  identity_body["moving"] = std::move(moving);
  auto upload = api::put_identity(authed, boost::json::value(std::move(identity_body)));
  auto uploaded = co_await std::move(upload);
  if (!uploaded) {
    out.failure = std::move(uploaded.error());
    co_return out;
  }

  std::optional<std::string> server_id;
  if (!description->id.empty()) {
    server_id = description->id;
  }
  if (description->kind != "connect") {
    auto own = session::finish_sign_in(authed, std::move(*signed_reply), keys, current.keys_version,
                                       std::move(server_id), std::nullopt);
    if (own) {
      out.sessions.push_back(std::move(*own));
    } else {
      out.failure = std::move(own.error());
    }
  }

  auto read = home::list_home_servers(current);
  auto listed = co_await std::move(read);
  if (!listed) {
    if (!out.failure) {
      out.failure = std::move(listed.error());
    }
    co_return out;
  }
  auto copy = home::save_home_servers(out.home, *listed);
  auto copied = co_await std::move(copy);
  if (copied) {
    out.list_copied = true;
  } else if (!out.failure) {
    out.failure = std::move(copied.error());
  }

  // One server after another: each sees the same move proof, made once above from the same
  // account and handle.
  for (const home::Listed &entry : *listed) {
    auto join = home::present_passport(out.home, entry.address, device, move_proof, entry.id);
    auto joined = co_await std::move(join);
    if (joined) {
      out.sessions.push_back(std::move(*joined));
    } else {
      out.refused.push_back(Refused{entry, std::move(joined.error())});
    }
  }
  co_return out;
}

}  // namespace dwen::core::home
