#pragma once

// Set-up pieces the crypto benchmarks share: stopping on a failed set-up, and the DER form of a
// raw ECDSA signature for the bare OpenSSL floor.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dwen/proto/error.hpp"

namespace dwen::bench {

// A benchmark whose set-up failed would measure nothing meaningful: stop the run.
inline void require(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::abort();
  }
}

// DER ECDSA-Sig-Value of a 64-byte r ‖ s, as the bare EVP call takes it.
inline proto::Bytes der_signature(const proto::Bytes &rs) {
  // Each half as a DER INTEGER: leading zeros dropped, a zero put back before a high bit.
  // Written into buffers of their final size, which the optimiser can follow.
  struct Integer {
    const std::uint8_t *digits;
    std::size_t length;  // of the digits
    bool pad;
    std::size_t size() const { return 2 + (pad ? 1 : 0) + length; }
    std::uint8_t *write(std::uint8_t *at) const {
      *at++ = 0x02;
      *at++ = static_cast<std::uint8_t>(length + (pad ? 1 : 0));
      if (pad) {
        *at++ = 0;
      }
      return std::copy(digits, digits + length, at);
    }
  };
  auto integer = [](const std::uint8_t *v) {
    std::size_t skip = 0;
    while (skip < 31 && v[skip] == 0)
      ++skip;
    return Integer{v + skip, 32 - skip, (v[skip] & 0x80) != 0};
  };
  const Integer r = integer(rs.data());
  const Integer s = integer(rs.data() + 32);
  proto::Bytes out(2 + r.size() + s.size());
  out[0] = 0x30;
  out[1] = static_cast<std::uint8_t>(r.size() + s.size());
  s.write(r.write(out.data() + 2));
  return out;
}

}  // namespace dwen::bench
