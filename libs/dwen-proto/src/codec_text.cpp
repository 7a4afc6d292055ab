// Base64, key identifiers, concatenation and the secret buffers of the codec.
//
// The base64 reader is our own rather than OpenSSL's: OpenSSL's decoders skip white space and
// accept non-zero unused bits, and every text we read from outside must have exactly one form.

#include <array>
#include <cstring>

#include <openssl/crypto.h>

#include "dwen/proto/codec.hpp"

namespace dwen::proto::codec {

void secure_clear(void *data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) {
    OPENSSL_cleanse(data, size);
  }
}

SecretBytes &SecretBytes::operator=(const SecretBytes &other) {
  if (this != &other) {
    wipe();
    // Reallocation would leave the old secret behind; build the copy aside and swap.
    Bytes copy(other.bytes_);
    bytes_.swap(copy);
    secure_clear(copy.data(), copy.size());
  }
  return *this;
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

namespace {

constexpr char url_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char std_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> reverse_table(const char *chars) {
  std::array<std::uint8_t, 256> table{};
  for (auto &entry : table) {
    entry = invalid;
  }
  for (std::uint8_t i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(chars[i])] = i;
  }
  return table;
}

constexpr auto url_values = reverse_table(url_chars);
constexpr auto std_values = reverse_table(std_chars);

constexpr char base32_chars[] = "abcdefghijklmnopqrstuvwxyz234567";

Error bad_base64() {
  return Error::malformed("base64");
}

// Decodes a text of data characters only (no padding), strictly.
Result<Bytes> decode_groups(std::string_view text, const std::array<std::uint8_t, 256> &values) {
  const std::size_t rest = text.size() % 4;
  if (rest == 1) {
    return std::unexpected(bad_base64());
  }
  const std::size_t full = text.size() / 4;
  Bytes out(full * 3 + (rest == 0 ? 0 : rest - 1));
  const auto *in = reinterpret_cast<const unsigned char *>(text.data());
  std::uint8_t *o = out.data();
  std::uint32_t bad = 0;
  for (std::size_t g = 0; g < full; ++g, in += 4, o += 3) {
    const std::uint32_t a = values[in[0]], b = values[in[1]], c = values[in[2]], d = values[in[3]];
    bad |= a | b | c | d;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  if (rest != 0) {
    const std::uint32_t a = values[in[0]], b = values[in[1]];
    const std::uint32_t c = rest == 3 ? values[in[2]] : 0;
    bad |= a | b | c;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
    o[0] = static_cast<std::uint8_t>(v >> 16);
    if (rest == 3) {
      o[1] = static_cast<std::uint8_t>(v >> 8);
    }
    // The bits after the last whole byte must be zero, so that each byte string has one text.
    const std::uint32_t spare = rest == 2 ? (v & 0xffff) : (v & 0xff);
    if (spare != 0) {
      return std::unexpected(bad_base64());
    }
  }
  // Every valid value is below 64; an invalid character sets the 0x80 bit.
  if ((bad & 0x80) != 0) {
    return std::unexpected(bad_base64());
  }
  return out;
}

}  // namespace

std::string b64_encode(ByteView bytes, Alphabet alphabet) {
  const char *chars = alphabet == Alphabet::Url ? url_chars : std_chars;
  const std::size_t full = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  std::size_t length = full * 4;
  if (rest != 0) {
    length += alphabet == Alphabet::Url ? rest + 1 : 4;
  }
  std::string out(length, '\0');
  const std::uint8_t *in = bytes.data();
  char *o = out.data();
  for (std::size_t g = 0; g < full; ++g, in += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    o[0] = chars[(v >> 18) & 63];
    o[1] = chars[(v >> 12) & 63];
    o[2] = chars[(v >> 6) & 63];
    o[3] = chars[v & 63];
  }
  if (rest != 0) {
    std::uint32_t v = std::uint32_t{in[0]} << 16;
    if (rest == 2) {
      v |= std::uint32_t{in[1]} << 8;
    }
    o[0] = chars[(v >> 18) & 63];
    o[1] = chars[(v >> 12) & 63];
    if (rest == 2) {
      o[2] = chars[(v >> 6) & 63];
    }
    if (alphabet == Alphabet::Standard) {
      if (rest == 1) {
        o[2] = '=';
      }
      o[3] = '=';
    }
  }
  return out;
}

Result<Bytes> b64_decode(std::string_view text, Alphabet alphabet) {
  if (alphabet == Alphabet::Url) {
    // Padding is optional on reading and may be of any length; nothing else is lenient.
    const auto end = text.find_last_not_of('=');
    text = end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
    return decode_groups(text, url_values);
  }
  // The padded standard form: whole groups of four, with exactly the padding the last group
  // needs and nowhere else.
  if (text.size() % 4 != 0) {
    return std::unexpected(bad_base64());
  }
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') {
    ++pad;
  }
  return decode_groups(text.substr(0, text.size() - pad), std_values);
}

std::string key_id(ByteView bytes) {
  const Digest digest = sha256(bytes);
  std::string out(26, '\0');
  // 128 bits, five at a time from the most significant; the last character holds the final
  // three bits and two zero bits.
  std::size_t bit = 0;
  for (std::size_t i = 0; i < 26; ++i, bit += 5) {
    const std::size_t byte = bit / 8;
    const std::size_t shift = bit % 8;
    std::uint32_t window = std::uint32_t{digest[byte]} << 8;
    if (byte + 1 < 16) {
      window |= digest[byte + 1];
    }
    out[i] = base32_chars[(window >> (11 - shift)) & 31];
  }
  return out;
}

bool is_key_id(std::string_view text) {
  if (text.size() != 26) {
    return false;
  }
  for (const char c : text) {
    const bool letter = c >= 'a' && c <= 'z';
    const bool digit = c >= '2' && c <= '7';
    if (!letter && !digit) {
      return false;
    }
  }
  return true;
}

Bytes concat(std::initializer_list<ByteView> parts) {
  std::size_t size = 0;
  for (const ByteView part : parts) {
    size += part.size();
  }
  Bytes out;
  out.reserve(size);
  for (const ByteView part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace dwen::proto::codec
