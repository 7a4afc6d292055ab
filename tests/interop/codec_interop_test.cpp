// The codec against an independent implementation (python3-cryptography, codec.py beside this
// file): key texts, signatures, AES-256-GCM and ECDH + HKDF sealing, each way.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "dwen/proto/codec.hpp"

namespace {

using namespace dwen::proto;
namespace json = boost::json;
namespace fs = std::filesystem;

// as_string throws when the value is not a string, so an answer field of the wrong type ends the
// running test with an exception.
std::string text_of(const json::value &v) {
  return std::string(v.as_string());
}

// Text that does not decode is recorded as a test failure and comes back as empty bytes. The
// caller keeps running, so a comparison further on may fail as well.
Bytes bytes_of(const json::value &v) {
  auto decoded = codec::b64_decode(text_of(v));
  EXPECT_TRUE(decoded.has_value());
  return decoded ? *decoded : Bytes{};
}

// Runs codec.py in the given mode on the request, exchanging JSON files in a temporary folder.
json::object run_python(const fs::path &dir, const char *mode, const json::object &request) {
  // The mode is part of both file names, so the "answer" and "open" exchanges can share one folder
  // without overwriting each other's files.
  const fs::path in = dir / (std::string(mode) + "-in.json");
  const fs::path out = dir / (std::string(mode) + "-out.json");
  {
    // The inner block closes the stream, which flushes the request to disk before Python starts
    // reading it.
    std::ofstream file(in);
    file << json::serialize(request);
  }
  const std::string command = std::string("'") + DWEN_PYTHON3 + "' '" + DWEN_INTEROP_DIR +
                              "/codec.py' " + mode + " '" + in.string() + "' '" + out.string() +
                              "'";
  // The shell waits for Python to finish, so the output file is complete when it is read below.
  // The checks here are EXPECT ones because ASSERT needs a function returning void.
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  std::ifstream file(out);
  std::stringstream text;
  text << file.rdbuf();
  // With an error code the parser reports a missing or empty output file as a failed check instead
  // of throwing. The function then returns an empty object, and callers notice that when they look
  // up a name.
  boost::system::error_code ec;
  auto parsed = json::parse(text.str(), ec);
  EXPECT_FALSE(ec) << "no answer from " << command;
  return parsed.is_object() ? parsed.as_object() : json::object{};
}

// One exchange with Python for the whole suite: our key, signatures and sealed values go over,
// Python's come back.
class CodecInterop : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The order of the arrays built here matters: the
  // tests match Python's results to messages_ and plaintexts_ by index.
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and afterwards
    // pattern holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "dwen-codec-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = new fs::path(pattern);
    key_ = new codec::PrivateKey(codec::generate_key());
    // Starts with an empty message and one of 59 bytes, 9 of prefix and 50 of filler. The loop
    // below adds lengths 1, 333 and 4096, which makes five in all.
    messages_ =
        new std::vector<Bytes>{{}, codec::concat({codec::as_bytes("dwen/msg|"), Bytes(50, 7)})};
    for (std::size_t n : {1, 333, 4096}) {
      Bytes m(n);
      // The cast keeps the low byte: i = 20 gives 260, stored as 4. As 13 is odd, the pattern
      // repeats only after 256 bytes.
      for (std::size_t i = 0; i < n; ++i)
        m[i] = static_cast<std::uint8_t>(i * 13);
      messages_->push_back(m);
    }
    plaintexts_ = new std::vector<Bytes>;

    json::object request;
    request["public_key"] = key_->public_key().text();
    request["private_key"] = codec::encode_private_key(*key_);
    json::array signatures;
    for (const auto &m : *messages_) {
      signatures.push_back(json::object{{"message", codec::b64_encode(m)},
                                        {"signature", codec::ecdsa_sign(*key_, m)}});
    }
    // A signature over another message, which must not verify over there either.
    signatures.push_back(json::object{{"message", codec::b64_encode(codec::as_bytes("other"))},
                                      {"signature", codec::ecdsa_sign(*key_, (*messages_)[1])}});
    request["signatures"] = signatures;
    json::array sealed;
    // The lengths cover no data, less than one 16-byte AES block, exactly one block, and 64 blocks
    // plus one byte.
    for (std::size_t n : {0, 1, 16, 1025}) {
      codec::SymmetricKey k;
      const auto source = codec::generate_key();  // 32 random bytes
      std::copy(source.scalar().begin(), source.scalar().end(), k.begin());
      codec::Nonce nonce{};
      // Only the low byte of n is kept, so 1025 gives the same nonce as 1. GCM must not repeat a
      // nonce under one key, and here each value has a fresh key.
      nonce[0] = static_cast<std::uint8_t>(n);
      const Bytes plaintext(n, static_cast<std::uint8_t>(0x40 + n % 64));
      // The filler after the prefix is 0, 1, 2 and 3 bytes long for n = 0, 1, 16 and 1025, so the
      // associated data differs in length each time.
      const Bytes aad = codec::concat({codec::as_bytes("dwen/servers|"), Bytes(n % 7, 1)});
      sealed.push_back(
          json::object{{"key", codec::b64_encode(k)},
                       {"nonce", codec::b64_encode(nonce)},
                       {"aad", codec::b64_encode(aad)},
                       {"sealed", codec::b64_encode(codec::aead_seal(k, nonce, plaintext, aad))}});
      plaintexts_->push_back(plaintext);
    }
    request["sealed"] = sealed;
    // The folder is kept after this call because AgreedKeysOpenBothWays makes a second exchange in
    // it.
    answer_ = new json::object(run_python(*dir_, "answer", request));
  }

  // Runs once after the last test. The error code overload keeps a failed removal of the folder
  // from throwing, so the objects below are still freed.
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*dir_, ignored);
    delete dir_;
    delete key_;
    delete messages_;
    delete plaintexts_;
    delete answer_;
  }

  // A missing name is recorded as a failure and answered with a null value. That value is static,
  // so the returned reference stays valid; as_array or as_string on it then throws and ends the
  // test.
  const json::value &answer(const char *name) const {
    static const json::value missing;
    const auto *found = answer_->if_contains(name);
    EXPECT_NE(found, nullptr) << name;
    return found != nullptr ? *found : missing;
  }

  // Static because googletest builds a new fixture object for each test, while the key and the
  // answer must be the same ones throughout. SetUpTestSuite allocates these and TearDownTestSuite
  // deletes them.
  static fs::path *dir_;
  static codec::PrivateKey *key_;
  static std::vector<Bytes> *messages_;
  static std::vector<Bytes> *plaintexts_;
  static json::object *answer_;
};

fs::path *CodecInterop::dir_;
codec::PrivateKey *CodecInterop::key_;
std::vector<Bytes> *CodecInterop::messages_;
std::vector<Bytes> *CodecInterop::plaintexts_;
json::object *CodecInterop::answer_;

TEST_F(CodecInterop, KeyTextsCrossOverByteForByte) {
  // Python read our texts and wrote the same keys back identically.
  EXPECT_EQ(bytes_of(answer("private_scalar")),
            Bytes(key_->scalar().begin(), key_->scalar().end()));
  EXPECT_TRUE(answer("private_matches_public").as_bool());
  EXPECT_EQ(text_of(answer("public_key_rewritten")), key_->public_key().text());
  EXPECT_EQ(text_of(answer("private_key_rewritten")), codec::encode_private_key(*key_));
  // Python's texts load here and are written back identically.
  const std::string public_text = text_of(answer("my_public_key"));
  const auto their_public = codec::decode_public_key(public_text);
  ASSERT_TRUE(their_public.has_value());
  EXPECT_EQ(their_public->text(), public_text);
  const auto their_private = codec::decode_private_key(text_of(answer("my_private_key")));
  ASSERT_TRUE(their_private.has_value());
  // The two texts were decoded separately, so this also shows that they belong to one key pair.
  EXPECT_EQ(their_private->public_key(), *their_public);
  EXPECT_EQ(codec::encode_private_key(*their_private), text_of(answer("my_private_key")));
}

TEST_F(CodecInterop, SignaturesVerifyBothWays) {
  const auto &verified = answer("verified").as_array();
  // Python returns one result per signature sent: five for the messages and a last one for the
  // signature that belongs to another message.
  ASSERT_EQ(verified.size(), messages_->size() + 1);
  for (std::size_t i = 0; i < messages_->size(); ++i) {
    EXPECT_TRUE(verified[i].as_bool()) << "our signature " << i;
  }
  EXPECT_FALSE(verified.back().as_bool()) << "signature over another message";

  // Python's signatures (random nonces, low and high s alike) verify here; changed messages
  // do not.
  const std::string their_key = text_of(answer("my_public_key"));
  const auto &theirs = answer("signatures").as_array();
  ASSERT_GE(theirs.size(), 5u);
  for (const auto &item : theirs) {
    const Bytes message = bytes_of(item.at("message"));
    const std::string sig = text_of(item.at("signature"));
    EXPECT_TRUE(codec::ecdsa_verify(their_key, message, sig).has_value());
    // One zero byte at the end is enough to change the message. The check below asks for the
    // signature error in particular, not just for some failure.
    Bytes changed = message;
    changed.push_back(0);
    EXPECT_EQ(codec::ecdsa_verify(their_key, changed, sig),
              std::unexpected(codec::Error::signature()));
  }
}

TEST_F(CodecInterop, AesGcmOpensBothWays) {
  const auto &opened = answer("opened").as_array();
  ASSERT_EQ(opened.size(), plaintexts_->size());
  for (std::size_t i = 0; i < plaintexts_->size(); ++i) {
    // Stops with the index of the value that did not open, before bytes_of would throw on
    // something that is not a string.
    ASSERT_TRUE(opened[i].is_string()) << "our sealed value " << i;
    EXPECT_EQ(bytes_of(opened[i]), (*plaintexts_)[i]);
  }
  const auto &theirs = answer("sealed").as_array();
  ASSERT_EQ(theirs.size(), 4u);
  for (const auto &item : theirs) {
    const Bytes k = bytes_of(item.at("key"));
    // std::copy does not check the room in its target, so a longer key would be written past the
    // end of key32.
    ASSERT_EQ(k.size(), 32u);
    codec::SymmetricKey key32;
    std::copy(k.begin(), k.end(), key32.begin());
    EXPECT_EQ(codec::aead_open(key32, bytes_of(item.at("nonce")), bytes_of(item.at("sealed")),
                               bytes_of(item.at("aad"))),
              bytes_of(item.at("plaintext")));
  }
}

TEST_F(CodecInterop, AgreedKeysOpenBothWays) {
  // Python sealed to our key with ECDH + HKDF; we derive the same key and open.
  const auto &theirs = answer("agreed").as_array();
  ASSERT_EQ(theirs.size(), 3u);
  for (const auto &item : theirs) {
    const auto ephemeral = codec::decode_public_key(text_of(item.at("ephemeral")));
    ASSERT_TRUE(ephemeral.has_value());
    // ECDH gives the same secret from our private key and the ephemeral public key as from the
    // ephemeral private key and our public key. The info must match byte for byte or HKDF yields
    // another key.
    const auto wrap_key =
        codec::hkdf_sha256(codec::ecdh(*key_, *ephemeral), bytes_of(item.at("info")));
    EXPECT_EQ(codec::aead_open(wrap_key, bytes_of(item.at("nonce")), bytes_of(item.at("sealed")),
                               bytes_of(item.at("aad"))),
              bytes_of(item.at("plaintext")));
  }

  // We seal to Python's key; Python derives the same key and opens.
  const auto their_public = codec::decode_public_key(text_of(answer("my_public_key")));
  ASSERT_TRUE(their_public.has_value());
  json::object request;
  // Each run_python call starts a new process that remembers nothing, so the private key Python
  // returned in the first exchange is handed back to it.
  request["my_private_key"] = answer("my_private_key");
  json::array agreed;
  std::vector<Bytes> wrapped;
  for (std::size_t n : {0, 32, 500}) {
    // Each value gets its own ephemeral key, and only the public half goes into the request.
    // Python has to combine that half with its own private key.
    const auto ephemeral = codec::generate_key();
    // For n = 32 this is "dwen/wrap|32". The same text serves as the HKDF info and as the
    // associated data, but goes over as two fields.
    const std::string info = "dwen/wrap|" + std::to_string(n);
    const auto wrap_key = codec::hkdf_sha256(codec::ecdh(ephemeral, *their_public), info);
    codec::Nonce nonce{};
    nonce[11] = static_cast<std::uint8_t>(n);
    const Bytes plaintext(n, 0x33);
    agreed.push_back(json::object{
        {"ephemeral", ephemeral.public_key().text()},
        {"info", codec::b64_encode(codec::as_bytes(info))},
        {"nonce", codec::b64_encode(nonce)},
        {"aad", codec::b64_encode(codec::as_bytes(info))},
        {"sealed",
         codec::b64_encode(codec::aead_seal(wrap_key, nonce, plaintext, codec::as_bytes(info)))}});
    wrapped.push_back(plaintext);
  }
  request["agreed"] = agreed;
  const json::object reply = run_python(*dir_, "open", request);
  // When the run fails, run_python returns an empty object and at() would throw on it.
  ASSERT_TRUE(reply.contains("opened"));
  const auto &reopened = reply.at("opened").as_array();
  ASSERT_EQ(reopened.size(), wrapped.size());
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    ASSERT_TRUE(reopened[i].is_string()) << "our wrapped value " << i;
    EXPECT_EQ(bytes_of(reopened[i]), wrapped[i]);
  }
}

}  // namespace
