#include "dwen/core/home/password_change.hpp"

#include <memory>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "dwen/core/home/home.hpp"
#include "dwen/core/keys/identity.hpp"
#include "dwen/core/keys/message.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/i18n/i18n.hpp"

namespace dwen::core::home {

namespace codec = proto::codec;

namespace {

// Wipes the whole buffer: a short text lives inside the string object itself, where neither a
// move nor clear() overwrites it.
void clear(std::string &text) {
  codec::secure_clear(text.data(), text.capacity());
  text.clear();
}

// A key's text that is wiped however the job ends.
struct WipedText {
  std::string text;
  WipedText() = default;
  WipedText(const WipedText &) = delete;
  WipedText &operator=(const WipedText &) = delete;
  ~WipedText() { clear(text); }
};

// A copy of a password for a step that clears its copy; the input's own buffer is wiped here.
std::string take(std::string &text) {
  std::string out(text);
  clear(text);
  return out;
}

ApiError plain_error(std::string message) {
  return ApiError{std::move(message), std::nullopt};
}

std::unexpected<ChangeError> failed(ApiError error) {
  return std::unexpected(ChangeError{std::move(error), std::nullopt});
}

// An answer is weaker when it asks for fewer rounds or gives a shorter salt. A salt that does not
// decode counts as empty here; stretching refuses it afterwards.
bool weaker(const session::Prelogin &first, const session::Prelogin &second) {
  const auto first_salt = codec::b64_decode(first.salt);
  const auto second_salt = codec::b64_decode(second.salt);
  const std::size_t first_size = first_salt ? first_salt->size() : 0;
  const std::size_t second_size = second_salt ? second_salt->size() : 0;
  return second.iterations < first.iterations || second_size < first_size;
}

std::string key_text(const codec::SymmetricKey &key) {
  return codec::b64_encode(proto::ByteView(key.data(), key.size()));
}

}  // namespace

ChangeInput::~ChangeInput() {
  clear(current);
  clear(next);
}

Unsaved::~Unsaved() {
  clear(list_key);
  clear(old_key);
}

std::string text_current_not_right() {
  return i18n::t("Your current password is not right.");
}

std::string text_weaker_prelogin() {
  return i18n::t(
      "The server answered with weaker password settings than before, so nothing was changed.");
}

std::string text_list_not_saved() {
  return i18n::t("Your password was changed, but your list of servers could not be saved. Try "
                 "saving it again.");
}

std::string text_list_gone() {
  return i18n::t("Your list of servers is no longer at the server, so it was not saved again.");
}

std::string text_list_damaged() {
  return i18n::t("Your list of servers at the server opens with neither your old nor your new "
                 "password, so it was not saved again.");
}

asio::awaitable<ChangeResult<std::string>> change_password_task(ChangeInput input) {
  // 1. The current password's secrets.
  auto first = co_await session::fetch_prelogin(input.api, input.email);
  if (!first) {
    co_return failed(std::move(first.error()));
  }
  auto current = co_await session::stretch(*first, take(input.current), input.stop);
  if (!current) {
    co_return failed(std::move(current.error()));
  }

  // 2. The new password's secrets, from the server's second answer, which may not be weaker.
  auto second = co_await session::fetch_prelogin(input.api, input.email);
  if (!second) {
    co_return failed(std::move(second.error()));
  }
  if (weaker(*first, *second)) {
    co_return failed(plain_error(text_weaker_prelogin()));
  }
  auto fresh = co_await session::stretch(*second, take(input.next), input.stop);
  if (!fresh) {
    co_return failed(std::move(fresh.error()));
  }

  // 3, 4. The key backup, sealed again under the new password.
  auto info = co_await api::send_identity(input.api, api::Method::Get);
  if (!info) {
    co_return failed(std::move(info.error()));
  }
  boost::json::value new_backup = nullptr;
  if (info->key_backup) {
    auto keys = identity::open_key_backup(*info->key_backup, current->backup_key, input.user_id);
    if (!keys) {
      co_return failed(plain_error(text_current_not_right()));
    }
    new_backup = identity::make_key_backup(*keys, fresh->backup_key, input.user_id);
    // The opened private keys clear their scalars as they go, here.
  }

  // 5. The request body.
  boost::json::object body;
  body["current"] = current->auth;
  body["new"] = fresh->auth;
  body["key_backup"] = std::move(new_backup);

  // 6. The home's list, sealed again before anything changes at the server. The list lock is
  // held until the list is stored, so no list write of this process comes between.
  std::shared_ptr<void> held;
  if (input.home) {
    held = co_await home::hold_list_lock(*input.home);
  }
  std::optional<std::string> resealed;
  WipedText sealed_under;  // the key the list at the server is sealed under, as text
  vault::Home owner;
  auto list = co_await api::get_list(input.api);
  if (!list) {
    co_return failed(std::move(list.error()));
  }
  if (list->servers) {
    auto me = co_await api::get<records::Me>(input.api, "/api/v1/me");
    if (!me) {
      co_return failed(std::move(me.error()));
    }
    if (input.home) {
      owner = *input.home;
    } else {
      owner.server = input.api.server;
      owner.account = me->user.account.value_or(std::string{});
    }
    sealed_under.text = key_text(current->list_key);
    auto plain = home::open_list_text(current->list_key, owner, *list->servers);
    if (!plain && owner.listk_old) {
      // An earlier change left the list under the key before it; that key opens it.
      if (auto old_key = home::decode_list_key(*owner.listk_old)) {
        if (auto under_old = home::open_list_text(*old_key, owner, *list->servers)) {
          plain = std::move(under_old);
          sealed_under.text = *owner.listk_old;
        }
      }
    }
    if (!plain) {
      co_return failed(std::move(plain.error()));
    }
    resealed = home::seal_list_text(fresh->list_key, owner, *plain);
    codec::secure_clear(plain->data(), plain->size());
  }

  // 7. The change itself.
  auto changed = co_await api::send_checked(input.api, api::Method::Post, "/api/v1/me/password",
                                            boost::json::value(std::move(body)));
  if (!changed) {
    co_return failed(std::move(changed.error()));
  }

  // 8. The re-sealed list. The password is changed now: a list that is not stored is handed back
  // so that it can be stored again, never dropped.
  std::string new_key = key_text(fresh->list_key);
  if (resealed) {
    boost::json::object put{{"servers", *resealed}};
    auto stored = co_await api::send_checked(input.api, api::Method::Put, "/api/v1/me/servers",
                                             boost::json::value(std::move(put)));
    if (!stored) {
      Unsaved unsaved;
      unsaved.owner = std::string(home::list_owner(owner));
      unsaved.list_key = std::move(new_key);
      unsaved.old_key = std::move(sealed_under.text);
      co_return std::unexpected(
          ChangeError{ApiError{text_list_not_saved(), stored.error().status}, std::move(unsaved)});
    }
  }
  co_return new_key;
}

asio::awaitable<api::Result<void>> finish_reseal(ApiCtx ctx, vault::Home home) {
  if (!home.listk_old) {
    co_return api::Result<void>{};
  }
  auto fresh = home::decode_list_key(home.listk);
  if (!fresh) {
    co_return std::unexpected(std::move(fresh.error()));
  }
  auto old_key = home::decode_list_key(*home.listk_old);
  if (!old_key) {
    co_return std::unexpected(std::move(old_key.error()));
  }
  // Read, sealed again and stored in one round under the list lock: a list writer's change
  // made before the round is in what is read, and none comes between the read and the write.
  const std::shared_ptr<void> held = co_await home::hold_list_lock(home);
  auto list = co_await api::get_list(ctx);
  if (!list) {
    co_return std::unexpected(std::move(list.error()));
  }
  if (!list->servers) {
    co_return std::unexpected(plain_error(text_list_gone()));
  }
  if (auto done = home::open_list_text(*fresh, home, *list->servers)) {
    // A writer, or an earlier store whose answer went missing, did it already.
    codec::secure_clear(done->data(), done->size());
    co_return api::Result<void>{};
  }
  auto plain = home::open_list_text(*old_key, home, *list->servers);
  if (!plain) {
    co_return std::unexpected(plain_error(text_list_damaged()));
  }
  std::string resealed = home::seal_list_text(*fresh, home, *plain);
  codec::secure_clear(plain->data(), plain->size());
  boost::json::object put{{"servers", std::move(resealed)}};
  co_return co_await api::send_checked(std::move(ctx), api::Method::Put, "/api/v1/me/servers",
                                       boost::json::value(std::move(put)));
}

}  // namespace dwen::core::home
