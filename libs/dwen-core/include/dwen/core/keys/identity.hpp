// The account's identity: the secrets a password yields, the two P-256 identity keys in their text
// forms, and the key backup that carries the private keys between the account's devices.
//
// Everything here is a pure function of its arguments and may run on any thread. Deriving the
// secrets is CPU-bound (PBKDF2), so jobs run it on the blocking pool (see session::prelogin).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dwen/proto/codec.hpp"

namespace dwen::core::identity {

// What one password yields with a server's salt and iteration count. Held only by the job that
// derived it; the two keys are cleared when it goes.
struct Secrets {
  std::string auth;                       // base64url of 32 bytes (43 characters): the login secret
  proto::codec::SymmetricKey backup_key;  // seals the key backup
  proto::codec::SymmetricKey list_key;    // seals the home's server list

  Secrets() = default;
  Secrets(const Secrets &) = default;
  Secrets(Secrets &&) noexcept = default;
  Secrets &operator=(const Secrets &) = default;
  Secrets &operator=(Secrets &&) noexcept = default;
  ~Secrets();  // clears the login secret's bytes
};

// The first 32-byte block of PBKDF2-HMAC-SHA-256 (RFC 8018) of the password's bytes as typed.
// Iteration counts 0 and 1 both give the first HMAC alone.
proto::codec::SymmetricKey pbkdf2_sha256(std::string_view password, proto::ByteView salt,
                                         std::uint32_t iterations);

// PBKDF2 of the password, then HKDF-SHA-256 with the labels "dwen/auth", "dwen/backup" and
// "dwen/servers". Never fails; takes time in proportion to `iterations`.
Secrets derive_secrets(std::string_view password, proto::ByteView salt, std::uint32_t iterations);

// The same two, with a flag that another thread may set to stop the work: it is looked at
// between runs of `check_every` rounds (a few milliseconds each at the default), and once set
// the result is none.
inline constexpr std::uint32_t stretch_check_every = 16384;
std::optional<proto::codec::SymmetricKey>
pbkdf2_sha256(std::string_view password, proto::ByteView salt, std::uint32_t iterations,
              const std::atomic<bool> &stop, std::uint32_t check_every = stretch_check_every);
std::optional<Secrets> derive_secrets(std::string_view password, proto::ByteView salt,
                                      std::uint32_t iterations, const std::atomic<bool> &stop);

}  // namespace dwen::core::identity

namespace dwen::core::identity {

// The account's key pair, the same on every device of the account.
struct IdentityKeys {
  proto::codec::PrivateKey ecdh;  // key agreement
  proto::codec::PrivateKey sign;  // signatures
};

// base64url of the SubjectPublicKeyInfo DER (122 characters) of each half.
std::string ecdh_public_key(const IdentityKeys &keys);
std::string signing_public_key(const IdentityKeys &keys);

// "dwen/backup|{user id}", the associated data binding a backup to its account.
std::string backup_label(std::int64_t user_id);

// base64url of a fresh 12-byte nonce followed by the AES-256-GCM sealing of
// {"ecdh":…,"sign":…} (the PKCS#8 texts) under the backup key, bound to the user id.
std::string make_key_backup(const IdentityKeys &keys, proto::codec::SymmetricKeyView backup_key,
                            std::int64_t user_id);

// Opens a backup: Malformed "base64" for a text that is not base64url, Malformed "backup" for
// fewer than 12 bytes or a sealed text that is not a Backup record, Ciphertext when it does not
// open (wrong password or wrong user id), the key decoder's errors for a key that does not read.
proto::codec::Result<IdentityKeys> open_key_backup(std::string_view backup,
                                                   proto::codec::SymmetricKeyView backup_key,
                                                   std::int64_t user_id);

// Twelve bytes from the operating system's random source.
proto::codec::Nonce random_nonce();

}  // namespace dwen::core::identity
