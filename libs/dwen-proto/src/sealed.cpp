/*
 * Seals a server list under a symmetric key, opens it again, and signs join and move statements.
 * The sealed text is base64 of the nonce followed by the AEAD output, and the opener cuts it at
 * the nonce's fixed size. The owner is bound in as associated data without being stored, so
 * opening needs the same owner as sealing. Join and move inputs start with different prefixes, so
 * a signature for one cannot serve as the other.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include <openssl/rand.h>

#include "dwen/proto/record.hpp"

namespace dwen::proto::record {

namespace {

std::string list_associated_data(std::string_view owner) {
  return "dwen/servers|" + std::string(owner);
}

std::string handle_text(const Handle &handle) {
  return "@" + handle.name + "@" + handle.domain;
}

}  // namespace

std::string seal_server_list(codec::SymmetricKeyView list_key, std::string_view owner,
                             ByteView plaintext) {
  const std::string associated = list_associated_data(owner);
  codec::Nonce nonce{};
  // Each call needs a fresh nonce, since repeating one under the same key breaks the encryption.
  // On failure the process stops rather than seal with the zeroed nonce.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    std::fprintf(stderr, "the system random source works\n");
    std::abort();
  }
  const Bytes sealed = codec::aead_seal(list_key, nonce, plaintext, codec::as_bytes(associated));
  return codec::b64_encode(codec::concat({nonce, sealed}));
}

codec::Result<Bytes> open_server_list(codec::SymmetricKeyView list_key, std::string_view owner,
                                      std::string_view sealed) {
  const auto bytes = codec::b64_decode(sealed);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  constexpr std::size_t nonce_size = std::tuple_size_v<codec::Nonce>;
  // first() and subspan() below require at least this many bytes.
  if (bytes->size() < nonce_size) {
    return std::unexpected(codec::Error::malformed("sealed list"));
  }
  const std::string associated = list_associated_data(owner);
  const ByteView all(*bytes);
  return codec::aead_open(list_key, all.first(nonce_size), all.subspan(nonce_size),
                          codec::as_bytes(associated));
}

codec::Result<std::string> sign_join(const codec::PrivateKey &key, std::string_view server_id,
                                     std::string_view nonce) {
  const auto nonce_bytes = codec::b64_decode(nonce);
  if (!nonce_bytes) {
    return std::unexpected(nonce_bytes.error());
  }
  // The nonce is signed as decoded bytes, not as its base64 text.
  const Bytes input =
      codec::concat({codec::as_bytes("dwen/join|"), codec::as_bytes(server_id), *nonce_bytes});
  return codec::ecdsa_sign(key, input);
}

Bytes move_statement(std::string_view account, const Handle &handle) {
  const std::string handle_part = handle_text(handle);
  return codec::concat(
      {codec::as_bytes("dwen/move|"), codec::as_bytes(account), codec::as_bytes(handle_part)});
}

std::string sign_move(const codec::PrivateKey &key, std::string_view account,
                      const Handle &handle) {
  return codec::ecdsa_sign(key, move_statement(account, handle));
}

}  // namespace dwen::proto::record
