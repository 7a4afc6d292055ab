#pragma once

// The web roots compiled into the library (PEM, one certificate each), generated at build time
// from the public root set of the ca-certificates package.

#include <cstddef>
#include <string_view>

namespace dwen::proto::tls::detail {

extern const std::string_view web_roots[];
extern const std::size_t web_roots_count;

}  // namespace dwen::proto::tls::detail
