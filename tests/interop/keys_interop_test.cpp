// Password secrets, key backups, envelopes and security codes against an independent
// implementation (python3-cryptography, keys.py beside this file).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "dwen/core/keys/identity.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/trust_state.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace identity = dwen::core::identity;
namespace keyring = dwen::core::keyring;
namespace trust = dwen::core::trust;
namespace bj = boost::json;
namespace fs = std::filesystem;

// Each call uses a new folder, and keys.py is given the folder instead of two file names. The
// EXPECT checks do not stop the function, so after a run that left no output, parse throws on the
// empty text and ends the test.
bj::object exchange(const bj::object &request) {
  std::string pattern = (fs::temp_directory_path() / "dwen-keys-XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before the command runs.
  std::ofstream(dir / "in.json") << bj::serialize(request);
  const std::string command = std::string("'") + DWEN_PYTHON3 + "' '" + DWEN_INTEROP_DIR +
                              "/keys.py' '" + dir.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::stringstream text;
  text << std::ifstream(dir / "out.json").rdbuf();
  fs::remove_all(dir);
  return bj::parse(text.str()).as_object();
}

std::string str(const bj::value &v) {
  return std::string(v.as_string());
}

TEST(KeysInterop, BackupsEnvelopesAndCodesAgreeBothWays) {
  // The password ends in a character that takes three bytes in UTF-8, so both sides must derive
  // from the same encoding and not only agree on ASCII.
  const std::string password = "correct horse \xe2\x9c\x93";
  const auto salt = codec::as_bytes("some salt");
  // The iteration count must equal the "iterations" field sent below, or Python derives other
  // secrets and every later check built on them fails.
  const auto secrets = identity::derive_secrets(password, salt, 2000);
  // A negative id, like the negative epoch below, checks that both sides write the sign in the
  // same way.
  const std::int64_t user_id = -77;
  const identity::IdentityKeys mine{codec::generate_key(), codec::generate_key()};

  codec::SymmetricKey epoch_key;
  epoch_key.fill(0x5a);
  codec::SymmetricKey python_epoch_key;
  // The two epoch keys have different bytes, so one direction's key cannot be mistaken for the
  // other's.
  python_epoch_key.fill(0xa5);
  const auto recipient = codec::generate_key();  // handed to Python as the envelope's opener
  const auto sender = codec::generate_key();
  const auto our_ecdh = codec::generate_key();
  const std::int64_t c = 12, e = -3;
  // The recipient's 20 and 2 are repeated below as recipient_id and recipient_kv and must stay
  // equal to them. value() throws if the wrapping fails.
  const auto envelope =
      keyring::wrap_key(epoch_key, c, e, {recipient.public_key().text(), 20, 2}, {sender, 7, 1})
          .value();
  // The ids are text: "10" sorts before "9" as text but after it as a number, so this pair tells
  // the two orders apart.
  const trust::CodeParty a{"9", mine.ecdh.public_key().text(), mine.sign.public_key().text()};
  const trust::CodeParty b{"10", our_ecdh.public_key().text(), sender.public_key().text()};

  // Python gets the recipient's private key to open our envelope, but only the public halves of
  // sender and our_ecdh. Our private ECDH key stays here for opening the envelope Python makes.
  const auto answer = exchange(bj::object{
      {"password", password},
      {"salt", codec::b64_encode(salt)},
      {"iterations", 2000},
      {"user_id", user_id},
      {"backup", identity::make_key_backup(mine, secrets.backup_key, user_id)},
      {"conversation", c},
      {"epoch", e},
      {"recipient_id", 20},
      {"recipient_kv", 2},
      {"recipient_private", codec::encode_private_key(recipient)},
      {"sender_signing_key", sender.public_key().text()},
      {"envelope", keyring::envelope_value(envelope)},
      {"our_public", our_ecdh.public_key().text()},
      {"our_id", 30},
      {"our_kv", 5},
      {"python_epoch_key", codec::b64_encode(python_epoch_key)},
      {"parties",
       bj::array{
           bj::object{{"id", a.id}, {"public_key", a.public_key}, {"signing_key", a.signing_key}},
           bj::object{{"id", b.id}, {"public_key", b.public_key}, {"signing_key", b.signing_key}}}},
  });

  EXPECT_EQ(str(answer.at("auth")), secrets.auth);
  EXPECT_EQ(str(answer.at("list_key")), codec::b64_encode(secrets.list_key));

  // Python opened our backup, and only for our user id.
  const auto &backup_public = answer.at("backup_public").as_array();
  // The ECDH key comes first and the signing key second, here and in python_backup_public.
  EXPECT_EQ(str(backup_public.at(0)), identity::ecdh_public_key(mine));
  EXPECT_EQ(str(backup_public.at(1)), identity::signing_public_key(mine));
  EXPECT_EQ(answer.at("backup_other_user_opens"), bj::value(false));
  // We open Python's.
  auto theirs =
      identity::open_key_backup(str(answer.at("python_backup")), secrets.backup_key, user_id);
  ASSERT_TRUE(theirs) << theirs.error().to_string();
  EXPECT_EQ(identity::ecdh_public_key(*theirs), str(answer.at("python_backup_public").at(0)));
  EXPECT_EQ(identity::signing_public_key(*theirs), str(answer.at("python_backup_public").at(1)));

  // Python checked and opened our envelope; we open Python's.
  EXPECT_EQ(answer.at("envelope_verifies"), bj::value(true));
  EXPECT_EQ(str(answer.at("epoch_key")), codec::b64_encode(epoch_key));
  // read_envelope takes text, so the parsed JSON is serialized again first.
  auto python_envelope = keyring::read_envelope(bj::serialize(answer.at("python_envelope")));
  ASSERT_TRUE(python_envelope);
  // 30 and 5 are the our_id and our_kv sent in the request.
  auto opened =
      keyring::unwrap_key(*python_envelope, c, e, 30, 5, our_ecdh, str(answer.at("python_sender")));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(*opened, python_epoch_key);
  // The envelope was made for key version 5 and is opened as version 6. Everything else is
  // unchanged, and the mismatch has to show as a signature error, not as a ciphertext that fails
  // to open.
  EXPECT_EQ(
      keyring::unwrap_key(*python_envelope, c, e, 30, 6, our_ecdh, str(answer.at("python_sender")))
          .error(),
      codec::Error::signature());

  // The same twelve groups on both sides.
  std::vector<std::string> python_code;
  // The groups are kept in Python's order, since the comparison below is element by element.
  for (const auto &group : answer.at("code").as_array()) {
    python_code.push_back(str(group));
  }
  EXPECT_EQ(trust::security_code(a, b).value(), python_code);
}

}  // namespace
