// The chunked PBKDF2 below runs SHA-256 on states it copies by value, which only the low-level
// digest interface allows (deprecated, but kept in OpenSSL 3).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "dwen/core/keys/identity.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstdio>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "dwen/proto/json.hpp"

namespace dwen::core::identity {

namespace codec = proto::codec;

namespace {

// For failures that leave no usable key behind: the message goes to stderr and the process ends.
// Being noreturn, it lets callers go straight on without a fallback value.
[[noreturn]] void broken(const char *expectation) {
  std::fprintf(stderr, "%s\n", expectation);
  std::abort();
}

// The sealed content of a key backup: the two private key texts.
struct Backup {
  std::string ecdh;
  std::string sign;
  // Runs on every way out of the two functions below that hold a Backup, early error returns
  // included. Declaring it also suppresses the implicit move, so a Backup handed on is copied and
  // each copy wipes its own strings.
  ~Backup() {
    OPENSSL_cleanse(ecdh.data(), ecdh.size());
    OPENSSL_cleanse(sign.data(), sign.size());
  }
};

}  // namespace
}  // namespace dwen::core::identity

// Stands between two halves of the namespace because a specialization must be declared in a
// namespace that encloses the primary template, and before json::write and json::read first use
// it. The field names are part of the sealed format: renaming one makes stored backups unreadable.
template <> struct dwen::proto::json::Record<dwen::core::identity::Backup> {
  using T = dwen::core::identity::Backup;
  static constexpr std::string_view what = "backup";
  static constexpr auto fields = std::tuple{field("ecdh", &T::ecdh), field("sign", &T::sign)};
};

namespace dwen::core::identity {

// auth is base64 text in a string, whose memory would otherwise be released with the text still in
// it.
Secrets::~Secrets() {
  OPENSSL_cleanse(auth.data(), auth.size());
}

// Gives one 32-byte block, the size of a SHA-256 digest, so only block number 1 of PBKDF2 is ever
// computed. Counts that fit an int go to OpenSSL whole; larger ones take the loop at the end.
codec::SymmetricKey pbkdf2_sha256(std::string_view password, proto::ByteView salt,
                                  std::uint32_t iterations) {
  static const unsigned char empty = 0;
  codec::SymmetricKey out;
  // OpenSSL refuses a count of zero; zero and one both mean "U1 alone" here.
  const std::uint32_t count = iterations == 0 ? 1 : iterations;
  // An empty view may carry a null pointer. The static byte gives OpenSSL a real address while the
  // length passed stays 0.
  const char *pass = password.empty() ? reinterpret_cast<const char *>(&empty) : password.data();
  const unsigned char *salt_bytes = salt.empty() ? &empty : salt.data();
  // The limit is the largest int: 2147483647 still goes to OpenSSL, while 2147483648 would turn
  // negative in the cast and takes the loop instead.
  if (count <= 0x7fffffffU) {
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt_bytes,
                          static_cast<int>(salt.size()), static_cast<int>(count), EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1) {
      broken("PBKDF2 runs");
    }
    return out;
  }
  // Counts past INT_MAX cannot be given to OpenSSL in one call; the server may still ask for
  // them, so the block is chained here by hand: T = U1 ^ U2 ^ … ^ Uc.
  codec::SymmetricKey u;
  unsigned int len = 0;
  proto::Bytes block(salt.begin(), salt.end());
  // PBKDF2 appends the block number as four big-endian bytes, here 1, so a 16-byte salt makes a
  // 20-byte first message.
  block.insert(block.end(), {0, 0, 0, 1});
  HMAC(EVP_sha256(), pass, static_cast<int>(password.size()), block.data(), block.size(), u.data(),
       &len);
  out = u;
  // U1 is already in out, so the loop starts at 1: a count of 3 runs it twice, for U2 and U3.
  for (std::uint32_t i = 1; i < count; ++i) {
    codec::SymmetricKey next;
    HMAC(EVP_sha256(), pass, static_cast<int>(password.size()), u.data(), u.size(), next.data(),
         &len);
    u = next;
    for (std::size_t j = 0; j < out.size(); ++j) {
      out[j] ^= u[j];
    }
  }
  return out;
}

// Gives the same bytes as the overload above, or nothing once stop is seen set. A larger
// check_every means fewer looks at the flag and a longer wait after it is set.
std::optional<codec::SymmetricKey> pbkdf2_sha256(std::string_view password, proto::ByteView salt,
                                                 std::uint32_t iterations,
                                                 const std::atomic<bool> &stop,
                                                 std::uint32_t check_every) {
  // HMAC-SHA-256 as two digest states made once from the key, copied for every round: what
  // OpenSSL does inside one call, here in runs of rounds with a look at `stop` between them.
  constexpr std::size_t block = 64;
  std::array<unsigned char, block> pad{};
  // HMAC's key rule: a password over 64 bytes is replaced by its 32-byte digest, one of exactly 64
  // is used as it is, and the rest of the pad stays zero.
  if (password.size() > block) {
    SHA256(reinterpret_cast<const unsigned char *>(password.data()), password.size(), pad.data());
  } else {
    std::copy(password.begin(), password.end(), pad.begin());
  }
  SHA256_CTX inner_start;
  SHA256_CTX outer_start;
  std::array<unsigned char, block> keyed{};
  for (std::size_t i = 0; i < block; ++i) {
    keyed[i] = pad[i] ^ 0x36;
  }
  SHA256_Init(&inner_start);
  // Each start state takes in exactly one full SHA-256 block, so copying it spares every later
  // round the hashing of the key pad.
  SHA256_Update(&inner_start, keyed.data(), block);
  for (std::size_t i = 0; i < block; ++i) {
    keyed[i] = pad[i] ^ 0x5c;
  }
  SHA256_Init(&outer_start);
  SHA256_Update(&outer_start, keyed.data(), block);
  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(keyed.data(), keyed.size());

  codec::SymmetricKey u;
  codec::SymmetricKey out;
  std::array<unsigned char, 32> inner_digest{};
  // Leaves its result in u. The rounds below also pass u as the input, which works because the
  // input is fully hashed into ctx before SHA256_Final writes u.
  const auto hmac = [&](const unsigned char *data, std::size_t size) {
    SHA256_CTX ctx = inner_start;
    SHA256_Update(&ctx, data, size);
    SHA256_Final(inner_digest.data(), &ctx);
    ctx = outer_start;
    SHA256_Update(&ctx, inner_digest.data(), inner_digest.size());
    SHA256_Final(u.data(), &ctx);
    OPENSSL_cleanse(&ctx, sizeof ctx);
  };
  proto::Bytes first(salt.begin(), salt.end());
  first.insert(first.end(), {0, 0, 0, 1});
  hmac(first.data(), first.size());
  out = u;
  const std::uint32_t count = iterations == 0 ? 1 : iterations;
  // A step of zero would make run 0 below, and done would never advance.
  const std::uint32_t every = check_every == 0 ? 1 : check_every;
  bool stopped = false;
  for (std::uint32_t done = 1; done < count && !stopped;) {
    if (stop.load(std::memory_order_relaxed)) {
      stopped = true;
      break;
    }
    // The last run is cut to what is left, so done lands exactly on count. With count 10 and every
    // 4, done goes 1, 5, 9, 10.
    const std::uint32_t run = std::min(every, count - done);
    for (std::uint32_t i = 0; i < run; ++i) {
      hmac(u.data(), u.size());
      for (std::size_t j = 0; j < out.size(); ++j) {
        out[j] ^= u[j];
      }
    }
    done += run;
  }
  OPENSSL_cleanse(&inner_start, sizeof inner_start);
  OPENSSL_cleanse(&outer_start, sizeof outer_start);
  OPENSSL_cleanse(inner_digest.data(), inner_digest.size());
  OPENSSL_cleanse(u.data(), u.size());
  // Looks at the flag once more, so a stop set during the last run, or with a count of 1 where the
  // loop never runs, still discards the result.
  if (stopped || stop.load(std::memory_order_relaxed)) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

namespace {

// One stretched password gives three independent keys, told apart by their HKDF labels. auth is
// what change_password_task sends to the server; the other two stay with the client. Changing a
// label changes its key, and what was sealed under the old one no longer opens.
Secrets secrets_of(const codec::SymmetricKey &stretched) {
  Secrets out;
  const codec::SymmetricKey auth = codec::hkdf_sha256(stretched, "dwen/auth");
  out.auth = codec::b64_encode(auth);
  out.backup_key = codec::hkdf_sha256(stretched, "dwen/backup");
  out.list_key = codec::hkdf_sha256(stretched, "dwen/servers");
  return out;
}

}  // namespace

Secrets derive_secrets(std::string_view password, proto::ByteView salt, std::uint32_t iterations) {
  // The rounds on digest states copied by value: the same block as OpenSSL's PBKDF2, which
  // allocates, copies and clears an HMAC context on every round and takes about twice as long.
  static const std::atomic<bool> never{false};
  // The dereference holds because never stays false, so the stoppable version has no reason to
  // return nothing.
  return secrets_of(*pbkdf2_sha256(password, salt, iterations, never));
}

std::optional<Secrets> derive_secrets(std::string_view password, proto::ByteView salt,
                                      std::uint32_t iterations, const std::atomic<bool> &stop) {
  auto stretched = pbkdf2_sha256(password, salt, iterations, stop);
  if (!stretched) {
    return std::nullopt;
  }
  return secrets_of(*stretched);
}

}  // namespace dwen::core::identity

namespace dwen::core::identity {

std::string ecdh_public_key(const IdentityKeys &keys) {
  return keys.ecdh.public_key().text();
}
std::string signing_public_key(const IdentityKeys &keys) {
  return keys.sign.public_key().text();
}

// The label is the associated data of the seal, which ties a backup to its account: user 42 gives
// "dwen/backup|42". The longest 64-bit number takes 20 characters with its sign, so 24 are enough;
// to_chars adds no terminator, hence the append by range.
std::string backup_label(std::int64_t user_id) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, user_id).ptr;
  std::string out = "dwen/backup|";
  out.append(digits, end);
  return out;
}

// Aborts rather than return a nonce that is not random, since repeating one under the same key
// breaks the seal. wrap_key in the keyring uses it too.
codec::Nonce random_nonce() {
  codec::Nonce nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    broken("the system random source works");
  }
  return nonce;
}

// The result is base64 of the nonce followed by the sealed text. A new nonce each time makes two
// backups of the same keys differ.
std::string make_key_backup(const IdentityKeys &keys, codec::SymmetricKeyView backup_key,
                            std::int64_t user_id) {
  Backup backup{codec::encode_private_key(keys.ecdh), codec::encode_private_key(keys.sign)};
  std::string json_text = proto::json::write(backup);
  const codec::SecretBytes plain(codec::as_bytes(json_text));
  OPENSSL_cleanse(json_text.data(), json_text.size());
  const codec::Nonce nonce = random_nonce();
  const std::string label = backup_label(user_id);
  const proto::Bytes sealed = codec::aead_seal(backup_key, nonce, plain, codec::as_bytes(label));
  return codec::b64_encode(codec::concat({nonce, sealed}));
}

// Undoes make_key_backup. A wrong password and another account's id both surface as a failure of
// aead_open, because the key or the label does not match.
codec::Result<IdentityKeys>
open_key_backup(std::string_view text, codec::SymmetricKeyView backup_key, std::int64_t user_id) {
  auto bytes = codec::b64_decode(text);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  // first(12) and subspan(12) below are undefined on a shorter buffer. Exactly 12 bytes pass here
  // and leave aead_open an empty sealed part.
  if (bytes->size() < 12) {
    return std::unexpected(codec::Error::malformed("backup"));
  }
  const proto::ByteView all(*bytes);
  const std::string label = backup_label(user_id);
  auto plain = codec::aead_open(backup_key, all.first(12), all.subspan(12), codec::as_bytes(label));
  if (!plain) {
    return std::unexpected(plain.error());
  }
  const codec::SecretBytes secret(*plain);
  OPENSSL_cleanse(plain->data(), plain->size());
  // Only a view into secret, which therefore has to outlive the parsing.
  const std::string_view json_text(reinterpret_cast<const char *>(secret.data()), secret.size());
  // Only the object form: the record reader would also take an array of the two texts.
  const auto first = json_text.find_first_not_of(" \t\r\n");
  auto backup = first != std::string_view::npos && json_text[first] == '{'
                    ? proto::json::read<Backup>(json_text)
                    : std::unexpected(codec::Error::malformed("backup"));
  if (!backup) {
    return std::unexpected(codec::Error::malformed("backup"));
  }
  auto ecdh = codec::decode_private_key(backup->ecdh);
  if (!ecdh) {
    return std::unexpected(ecdh.error());
  }
  auto sign = codec::decode_private_key(backup->sign);
  if (!sign) {
    return std::unexpected(sign.error());
  }
  return IdentityKeys{std::move(*ecdh), std::move(*sign)};
}

}  // namespace dwen::core::identity
