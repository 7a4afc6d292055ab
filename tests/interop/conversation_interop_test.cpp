// Messages against an independent implementation (python3-cryptography, conversation.py beside
// this file): a message sealed and posted here opens there with its search tokens, and one sealed
// there opens here.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "dwen/core/conversation/conversation.hpp"

namespace {

namespace conv = dwen::core::conversation;
namespace keyring = dwen::core::keyring;
namespace message = dwen::core::message;
namespace codec = dwen::proto::codec;
namespace fs = std::filesystem;

// Runs one coroutine to its end on an io_context of its own. io.run() returns once no work is
// left, so the handler has finished before the locals it refers to go away. If the job throws, out
// stays empty and value() throws std::bad_optional_access in place of the job's own exception.
template <class T> T run(boost::asio::awaitable<T> job) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(job), [&](std::exception_ptr e, T value) {
    if (!e) {
      out.emplace(std::move(value));
    }
  });
  io.run();
  return std::move(out.value());
}

TEST(ConversationInterop, SealedHereOpensThereAndBack) {
  constexpr std::int64_t c = 5;
  constexpr std::int64_t e = 2;
  // No server is started for these addresses, so the keyring entries the test works with are put
  // in by hand below.
  dwen::core::api::ApiCtx ctx("http://127.0.0.1:1", "http://127.0.0.1:1", "t", nullptr);
  auto k = std::make_shared<keyring::KeyringState>(
      ctx, 1, 1, codec::generate_key(), codec::generate_key(), dwen::core::trust::TrustState{});
  codec::SymmetricKey epoch_key;
  for (std::size_t i = 0; i < epoch_key.size(); ++i) {
    // Each byte differs from the others, 0xA0, 0xA1 and so on, so a key with its bytes in the
    // wrong order would not pass for this one.
    epoch_key[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  // The raw epoch key goes to Python below, which has to derive its keys independently for the
  // same conversation and epoch.
  k->keys.insert_or_assign(keyring::Pair{c, e}, message::derive_keys(epoch_key, c, e));
  k->envelopes[{c, e}] = keyring::EnvelopeSlot{};
  // seal_for_conversation is given the conversation but no epoch, so the epoch has to come from
  // the state in k.
  keyring::set_send_state(*k, c, e, false);

  const auto sealed =
      run(conv::seal_for_conversation(k, c, "Plans for Tuesday <@7> and the 2026 budget", {}));
  ASSERT_TRUE(sealed.has_value());

  std::string pattern = (fs::temp_directory_path() / "dwen-conv-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir(pattern);
  boost::json::object request;
  request["conversation"] = c;
  request["epoch"] = e;
  request["epoch_key"] = codec::b64_encode(epoch_key);
  request["posted"] = *sealed;
  request["client_user"] = 1;
  request["client_signing_key"] = codec::encode_public_key(k->sign.public_key());
  request["python_user"] = 2;
  // These are the values of the FileEntry compared near the end; the three nulls must come back as
  // std::nullopt.
  request["file"] = boost::json::parse(
      R"({"id":9,"key":"a2V5","name":"plan.pdf","mime":"application/pdf","size":12,)"
      R"("width":null,"height":null,"thumb":null})");
  {
    std::ofstream file(dir / "in.json");
    file << boost::json::serialize(request);
  }
  const std::string command = std::string("'") + DWEN_PYTHON3 + "' '" + DWEN_INTEROP_DIR +
                              "/conversation.py' '" + (dir / "in.json").string() + "' '" +
                              (dir / "out.json").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::stringstream text;
  // The temporary stream lives until the end of this statement, long enough for its buffer to be
  // copied into text. The folder can be removed after that.
  text << std::ifstream(dir / "out.json").rdbuf();
  fs::remove_all(dir);
  const auto answer = boost::json::parse(text.str()).as_object();

  EXPECT_EQ(answer.at("opened").at("text"), "Plans for Tuesday <@7> and the 2026 budget");
  EXPECT_EQ(answer.at("opened").at("kind"), "text");
  EXPECT_TRUE(answer.at("opened").at("files").as_array().empty());
  EXPECT_EQ(answer.at("tokens_match"), true);

  {
    // The inner block gives up the lock before open_message runs on this same thread with the same
    // keyring.
    std::lock_guard lock(k->user_keys_mutex);
    // User 2 stands for Python: the signing key is the one from its answer, while the ECDH key is
    // simply ours reused.
    k->user_keys[2] = {
        keyring::KeyVersion{1, codec::encode_public_key(k->ecdh.public_key()),
                            std::string(answer.at("python_signing_key").as_string())}};
    // User 1 is listed with our own signing key. The last check therefore meets an author whose
    // key is known but did not sign the cipher, not an author without a key.
    k->user_keys[1] = {keyring::KeyVersion{1, codec::encode_public_key(k->ecdh.public_key()),
                                           codec::encode_public_key(k->sign.public_key())}};
  }
  conv::ChatMessage m;
  m.conversation_id = c;
  m.user_id = 2;
  // value() throws if the cipher cannot be read, which ends the test here.
  m.cipher = dwen::proto::json::read<message::Cipher>(answer.at("sealed")).value();
  const auto body = run(conv::open_message(k, m));
  conv::FileEntry file{9,  "a2V5",       "plan.pdf",   "application/pdf",
                       12, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(body, (conv::MessageBody{conv::MessageBody::Rich{"Grüße from Python", {file}, true}}));

  // The same cipher under another author does not verify.
  m.user_id = 1;
  EXPECT_EQ(run(conv::open_message(k, m)), conv::MessageBody{conv::MessageBody::Unverified{}});
}

}  // namespace
