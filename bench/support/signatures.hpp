#pragma once

// Set-up pieces the crypto benchmarks share: stopping on a failed set-up, and the DER form of a
// raw ECDSA signature for the bare OpenSSL floor.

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
  auto integer = [](const std::uint8_t *v) {
    std::size_t skip = 0;
    while (skip < 31 && v[skip] == 0)
      ++skip;
    proto::Bytes out{0x02};
    const bool pad = (v[skip] & 0x80) != 0;
    out.push_back(static_cast<std::uint8_t>(32 - skip + (pad ? 1 : 0)));
    if (pad)
      out.push_back(0);
    out.insert(out.end(), v + skip, v + 32);
    return out;
  };
  proto::Bytes r = integer(rs.data());
  const proto::Bytes s = integer(rs.data() + 32);
  r.insert(r.end(), s.begin(), s.end());
  proto::Bytes out{0x30, static_cast<std::uint8_t>(r.size())};
  out.insert(out.end(), r.begin(), r.end());
  return out;
}

}  // namespace dwen::bench
