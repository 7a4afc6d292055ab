#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dwen::proto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace dwen::proto

namespace dwen::proto::codec {

// The error of every fallible operation of the protocol library. The detail of Malformed and
// Record is a short static text ("base64", "public key", "too large", …); it never carries
// outside input.
class Error {
 public:
  enum class Kind : std::uint8_t { Signature, Ciphertext, Malformed, Record };

  static constexpr Error signature() { return Error(Kind::Signature, {}); }
  static constexpr Error ciphertext() { return Error(Kind::Ciphertext, {}); }
  static constexpr Error malformed(std::string_view what) { return Error(Kind::Malformed, what); }
  static constexpr Error record(std::string_view why) { return Error(Kind::Record, why); }

  constexpr Kind kind() const { return kind_; }
  constexpr std::string_view detail() const { return detail_; }

  // "bad signature", "ciphertext does not open", "malformed {what}", "record refused: {why}".
  std::string to_string() const;

  friend constexpr bool operator==(const Error &a, const Error &b) {
    return a.kind_ == b.kind_ && a.detail_ == b.detail_;
  }

 private:
  constexpr Error(Kind kind, std::string_view detail) : kind_(kind), detail_(detail) {}
  Kind kind_;
  std::string_view detail_;
};

template <class T> using Result = std::expected<T, Error>;

}  // namespace dwen::proto::codec
