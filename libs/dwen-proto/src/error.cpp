/*
 * Turns an error into text: malformed and record errors append their detail, and a kind outside
 * the switch falls to the last line.
 */
#include "dwen/proto/error.hpp"

namespace dwen::proto::codec {

std::string Error::to_string() const {
  switch (kind_) {
  case Kind::Signature:
    return "bad signature";
  case Kind::Ciphertext:
    return "ciphertext does not open";
  case Kind::Malformed:
    return "malformed " + std::string(detail_);
  case Kind::Record:
    return "record refused: " + std::string(detail_);
  }
  return "malformed input";
}

}  // namespace dwen::proto::codec
