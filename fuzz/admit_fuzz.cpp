// The admission answer from a Connect. The first byte chooses the form: the rest either is the
// sealed value's JSON (reading and opening must not crash), or is a plaintext that is sealed here
// under the right key first, so that the answer reader behind the seal is reached too.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dwen/proto/admit.hpp"

namespace {

namespace admit = dwen::proto::admit;
namespace codec = dwen::proto::codec;

codec::PrivateKey fixed_key(std::uint8_t last) {
  std::array<std::uint8_t, 32> scalar{};
  scalar[0] = 0x11;
  scalar[31] = last;
  return codec::PrivateKey::from_scalar(scalar).value();
}

struct Fixture {
  codec::PrivateKey server = fixed_key(7);
  admit::PendingAdmission pending{
      admit::Request{"abcdefghijklmnopqrstuvwxyz", fixed_key(9).public_key().text(),
                     "AAAAAAAAAAAAAAAAAAAAAA", admit::AdmitBy::Public, std::nullopt, std::nullopt},
      fixed_key(9)};
  std::string server_key = server.public_key().text();
  codec::SymmetricKey answer_key =
      codec::hkdf_sha256(codec::ecdh(server, fixed_key(9).public_key()),
                         "dwen/admit|" + pending.request.id + "|" + pending.request.nonce);
};

const Fixture &fixture() {
  static const Fixture f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  const Fixture &f = fixture();
  const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
  if (data[0] & 1) {
    auto sealed = codec::deserialize_sealed(rest);
    if (sealed)
      (void)admit::open_admit_answer(f.pending, f.server_key, *sealed);
    return 0;
  }
  const codec::Nonce iv{};
  const dwen::proto::Bytes ct =
      codec::aead_seal(f.answer_key, iv, codec::as_bytes(rest), codec::as_bytes("dwen/admit"));
  auto answer = admit::open_admit_answer(f.pending, f.server_key,
                                         {codec::b64_encode(iv), codec::b64_encode(ct)});
  // The seal is right, so every failure is the answer's own.
  if (!answer && !(answer.error() == codec::Error::malformed("admission answer")))
    std::abort();
  if (answer && !(admit::deserialize_answer(rest).value() == *answer))
    std::abort();
  return 0;
}
