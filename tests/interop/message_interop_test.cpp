// Sealed messages and epoch keys against an independent implementation (python3-cryptography,
// message.py beside this file): each side opens what the other sealed.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "dwen/core/keys/message.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace message = dwen::core::message;
namespace bj = boost::json;
namespace fs = std::filesystem;

// Runs one request through a script: the request goes to in.json in a new temporary directory, the
// script gets that directory as its only argument, and the reply is read from out.json. EXPECT is
// used because ASSERT needs a void function, so a run that leaves no out.json ends with bj::parse
// throwing on empty text.
bj::object exchange(const std::string &script, const bj::object &request) {
  std::string pattern = (fs::temp_directory_path() / "dwen-msg-XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  // mkdtemp replaces the X characters in place, so the path is taken from the buffer only after
  // the call.
  const fs::path dir = pattern;
  // The unnamed stream is destroyed at the end of this statement, which writes and closes in.json
  // before the script starts.
  std::ofstream(dir / "in.json") << bj::serialize(request);
  const std::string command = std::string("'") + DWEN_PYTHON3 + "' '" + DWEN_INTEROP_DIR + "/" +
                              script + "' '" + dir.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::stringstream text;
  text << std::ifstream(dir / "out.json").rdbuf();
  fs::remove_all(dir);
  return bj::parse(text.str()).as_object();
}

TEST(MessageInterop, EachSideOpensWhatTheOtherSealed) {
  codec::SymmetricKey epoch_key;
  for (std::size_t i = 0; i < epoch_key.size(); ++i) {
    epoch_key[i] = static_cast<std::uint8_t>(200 - i);
  }
  const std::int64_t conversation = -12, epoch = 3, user = 7, kv = 2;
  const auto keys = message::derive_keys(epoch_key, conversation, epoch);
  const auto signer = codec::generate_key();
  // The accent, the escaped quotes and the nested null are places where two JSON writers can
  // differ.
  const auto payload = bj::parse(R"({"text":"hé \"there\"","kind":"text","files":[1,{"a":null}]})");
  const auto cipher =
      message::seal(payload, keys.message_key, conversation, epoch, {user, kv, signer});
  const std::string python_payload = R"({"text":"from python","n":-1})";
  const auto answer =
      exchange("message.py", bj::object{{"epoch_key", codec::b64_encode(epoch_key)},
                                        {"conversation", conversation},
                                        {"epoch", epoch},
                                        {"user", user},
                                        {"kv", kv},
                                        {"signing_key", signer.public_key().text()},
                                        {"cipher", bj::parse(dwen::proto::json::write(cipher))},
                                        {"python_payload", python_payload}});

  EXPECT_EQ(answer.at("message_key").as_string(), codec::b64_encode(keys.message_key));
  EXPECT_EQ(answer.at("search_key").as_string(), codec::b64_encode(keys.search_key));
  // Compared as text, so member order, spacing and escapes must match what bj::serialize writes.
  EXPECT_EQ(answer.at("opened").as_string(), bj::serialize(payload));
  EXPECT_EQ(answer.at("opened_elsewhere").as_string(), "bad signature");

  auto theirs = dwen::proto::json::read<message::Cipher>(bj::serialize(answer.at("cipher")));
  ASSERT_TRUE(theirs);
  const std::string their_key(answer.at("signing_key").as_string());
  auto opened = message::open(*theirs, keys.message_key, conversation, user, their_key);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(*opened, bj::parse(python_payload));
  // The cipher, message key and signing key are the ones that just opened; only the sender
  // changes, from 7 to 8. The signature error shows that the signature is bound to the user id.
  EXPECT_EQ(message::open(*theirs, keys.message_key, conversation, user + 1, their_key).error(),
            codec::Error::signature());
}

}  // namespace
