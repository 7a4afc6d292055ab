#include "dwen/core/conversation/conversation.hpp"

namespace dwen::core::conversation {

namespace json = proto::json;

namespace {

// Whether a keyring failure may pass by itself: the server failed or could not be reached. A
// refusal (a person or key version the server does not list, an envelope or key that does not
// check out) stays as it is until something changes.
bool transient(const keyring::KeyError &error) {
  return error.kind == keyring::ErrorKind::Transient;
}

keyring::SealedPrint sealed_print(const message::Cipher &cipher) {
  return proto::codec::sha256(proto::codec::concat({proto::codec::as_bytes(cipher.iv),
                                                    proto::codec::as_bytes(std::string_view("|")),
                                                    proto::codec::as_bytes(cipher.ct)}));
}

}  // namespace

MessageBody::Rich read_payload(const boost::json::value &payload) {
  MessageBody::Rich out;
  const auto *object = payload.if_object();
  if (object == nullptr) {
    return out;
  }
  if (const auto *text = object->if_contains("text"); text != nullptr && text->is_string()) {
    out.text = std::string(text->get_string());
  }
  if (const auto *kind = object->if_contains("kind"); kind != nullptr && kind->is_string()) {
    out.me = kind->get_string() == "me";
  }
  if (const auto *files = object->if_contains("files"); files != nullptr) {
    if (auto entries = json::read<std::vector<FileEntry>>(*files, {.what = "files"})) {
      out.files = std::move(*entries);
    }
  }
  return out;
}

asio::awaitable<MessageBody> open_message(keyring::Shared keyring, ChatMessage message) {
  if (message.deleted) {
    co_return MessageBody{MessageBody::Deleted{}};
  }
  if (!message.cipher) {
    // Only the server's own lines come without a sealed body; a person's words always carry one,
    // so an unsealed "message" of a person cannot be shown as theirs.
    if (message.kind == "system") {
      co_return MessageBody{MessageBody::Text{std::move(message.text)}};
    }
    co_return MessageBody{MessageBody::Unverified{}};
  }
  const message::Cipher &cipher = *message.cipher;
  const auto keys =
      co_await keyring::conversation_keys(keyring, message.conversation_id, cipher.epoch);
  if (keys.status() == keyring::KeysOutcome::Status::Failed && transient(keys.error())) {
    co_return MessageBody{MessageBody::Retry{}};
  }
  if (!keys) {
    co_return MessageBody{MessageBody::KeyPending{}};
  }
  if (!message.user_id) {
    co_return MessageBody{MessageBody::Unverified{}};  // nobody to check the signature against
  }
  auto sender = co_await keyring::identity_of(keyring, *message.user_id, cipher.kv);
  if (!sender) {
    if (transient(sender.error())) {
      co_return MessageBody{MessageBody::Retry{}};
    }
    co_return MessageBody{MessageBody::Unverified{}};
  }
  auto payload = message::open(cipher, keys->message_key, message.conversation_id, *message.user_id,
                               sender->signing_key);
  if (!payload) {
    co_return MessageBody{MessageBody::Unverified{}};
  }
  // A body that opened under another message's id before is that message served again: its
  // signature holds, but not for this message.
  if (!keyring::first_under(*keyring, sealed_print(cipher), message.id)) {
    co_return MessageBody{MessageBody::Unverified{}};
  }
  co_return MessageBody{read_payload(*payload)};
}

bool signed_by_account(const keyring::KeyringState &keyring, const ChatMessage &message) {
  if (!message.cipher || message.user_id != keyring.user_id ||
      message.cipher->kv != keyring.keys_version) {
    return false;
  }
  const std::string own = proto::codec::encode_public_key(keyring.sign.public_key());
  return message::verify(*message.cipher, message.conversation_id, keyring.user_id, own)
      .has_value();
}

asio::awaitable<std::vector<MessageBody>> open_messages(keyring::Shared keyring,
                                                        std::vector<ChatMessage> messages) {
  std::vector<MessageBody> bodies;
  bodies.reserve(messages.size());
  for (auto &one : messages) {
    bodies.push_back(co_await open_message(keyring, std::move(one)));
  }
  co_return bodies;
}

}  // namespace dwen::core::conversation
