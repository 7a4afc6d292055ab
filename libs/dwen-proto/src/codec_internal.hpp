#pragma once

// Shared pieces of the codec's source files; not part of the public interface.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/ec.h>

#include "dwen/proto/codec.hpp"

namespace dwen::proto::codec::detail {

// Ends the program on a broken invariant, with the expectation that failed.
[[noreturn]] inline void broken(const char *expectation) {
  std::fprintf(stderr, "%s\n", expectation);
  std::abort();
}

// The runtime threads are never stopped and may still use OpenSSL while the program exits, so
// OpenSSL keeps its global state to the end instead of freeing it from an exit handler under
// them. The first start of OpenSSL decides, so this runs as the program starts, before any use.
inline const bool openssl_kept_at_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// The P-256 group, built once and only read afterwards.
const EC_GROUP *p256();

// The group order n, big-endian.
inline constexpr std::array<std::uint8_t, 32> order = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

// Whether a 32-byte big-endian value v satisfies 1 <= v < n. Runs in time independent of v.
bool in_scalar_range(const std::uint8_t *v);

// The SEC 1 point of a SubjectPublicKeyInfo DER in our form (id-ecPublicKey on prime256v1, an
// uncompressed or compressed point), not yet checked to lie on the curve; nullopt for any other
// form.
std::optional<ByteView> spki_point(ByteView der);

}  // namespace dwen::proto::codec::detail
