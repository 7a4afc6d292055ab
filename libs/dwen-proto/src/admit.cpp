/*
 * Builds the request a client sends to be admitted by a server and opens the sealed answer.
 * make_admit_request creates a fresh key pair and nonce, and returns them with the request as a
 * PendingAdmission. The caller must keep that object until the answer arrives, because
 * open_admit_answer derives the decryption key from its private key, server id and nonce text. Bad
 * input comes back as an error result, while a failure of the program's own random source or
 * encoding aborts.
 */
#include "dwen/proto/admit.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>

namespace dwen::proto::admit {

namespace {

constexpr std::string_view proof_label = "dwen/admit|";
constexpr std::string_view answer_associated_data = "dwen/admit";
constexpr std::size_t nonce_size = 16;

[[noreturn]] void broken(const char *expectation) {
  std::fprintf(stderr, "%s\n", expectation);
  std::abort();
}

// A view into the bytes, not a copy: it is valid only while they live and are not cleared.
std::string_view as_text(const Bytes &bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

}  // namespace

// HMAC-SHA-256 keyed with the credential's secret over label, server id, key DER and nonce, joined
// in that order with no separators beyond the bar ending the label. The nonce here is the raw 16
// bytes, not its base64 text.
codec::Digest admit_proof(ByteView secret, std::string_view server_id, ByteView eph_der,
                          ByteView nonce) {
  const Bytes covered =
      codec::concat({codec::as_bytes(proof_label), codec::as_bytes(server_id), eph_der, nonce});
  return codec::hmac_sha256(secret, covered);
}

PendingAdmission make_admit_request(std::string_view server_id, const AdmitCredential &credential) {
  codec::PrivateKey key = codec::generate_key();

  std::array<std::uint8_t, nonce_size> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    broken("the system random source gives bytes");

  Request request;
  request.id = std::string(server_id);
  request.eph = key.public_key().text();
  request.nonce = codec::b64_encode(nonce);

  // The proof covers exactly the DER bytes that "eph" decodes to.
  const auto eph_der = codec::b64_decode(request.eph);
  if (!eph_der)
    broken("our own encoding");

  // A public credential has no secret, so its request carries no proof. Device and invite share
  // the proof step, and only a device also sends its id.
  std::visit(
      [&](const auto &c) {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::same_as<C, credential::Public>) {
          request.by = AdmitBy::Public;
        } else {
          if constexpr (std::same_as<C, credential::Device>) {
            request.by = AdmitBy::Device;
            request.device = c.id;
          } else {
            request.by = AdmitBy::Invite;
          }
          const codec::Digest proof = admit_proof(c.secret, server_id, *eph_der, nonce);
          request.proof = codec::b64_encode(proof);
        }
      },
      static_cast<const std::variant<credential::Invite, credential::Device, credential::Public> &>(
          credential));

  return PendingAdmission{std::move(request), std::move(key)};
}

codec::Result<Answer> open_admit_answer(const PendingAdmission &pending,
                                        std::string_view server_key, const Sealed &sealed) {
  auto peer = codec::decode_public_key(server_key);
  if (!peer)
    return std::unexpected(peer.error());

  const codec::SymmetricKey shared = codec::ecdh(pending.key, *peer);
  // For id "s1" the info is "dwen/admit|s1|" followed by the nonce as base64 text, unlike the
  // proof, which covers raw bytes.
  std::string info;
  info.reserve(proof_label.size() + pending.request.id.size() + 1 + pending.request.nonce.size());
  info.append(proof_label).append(pending.request.id).append("|").append(pending.request.nonce);
  const codec::SymmetricKey answer_key = codec::hkdf_sha256(shared, info);

  auto iv = codec::b64_decode(sealed.iv);
  if (!iv)
    return std::unexpected(iv.error());
  auto ct = codec::b64_decode(sealed.ct);
  if (!ct)
    return std::unexpected(ct.error());

  auto plain = codec::aead_open(answer_key, *iv, *ct, codec::as_bytes(answer_associated_data));
  if (!plain)
    return std::unexpected(plain.error());
  auto answer = json::read<Answer>(as_text(*plain));
  // Clearing comes after parsing, which reads this buffer, and before the error check, so the
  // plaintext is wiped on both outcomes.
  codec::secure_clear(plain->data(), plain->size());
  if (!answer)
    return std::unexpected(codec::Error::malformed("admission answer"));
  return answer;
}

codec::Result<Request> deserialize_request(std::string_view json) {
  return json::read<Request>(json);
}

codec::Result<AdmitBy> deserialize_by(std::string_view json) {
  return json::read<AdmitBy>(json, {.what = "admit by"});
}

codec::Result<Answer> deserialize_answer(std::string_view json) {
  return json::read<Answer>(json);
}

}  // namespace dwen::proto::admit

namespace dwen::proto::codec {

Result<admit::Sealed> deserialize_sealed(std::string_view json) {
  return json::read<admit::Sealed>(json);
}

}  // namespace dwen::proto::codec
