// Admission against an independent implementation (python3-cryptography, admit.py beside this
// file): Python checks the proof of a request made here and seals answers the way a server does;
// they are opened here.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "dwen/proto/admit.hpp"

namespace {

using namespace dwen::proto;
namespace fs = std::filesystem;

std::string text_of(const boost::json::value &v) {
  return std::string(v.as_string());
}

admit::Sealed sealed_of(const boost::json::value &v) {
  return {text_of(v.as_object().at("iv")), text_of(v.as_object().at("ct"))};
}

TEST(AdmitInterop, AnswerSealedInPythonOpensHere) {
  std::string pattern = (fs::temp_directory_path() / "dwen-admit-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir(pattern);

  const std::string secret = "an invite secret";
  const auto pending = admit::make_admit_request(
      "abcdefghijklmnopqrstuvwxyz",
      admit::AdmitCredential::Invite{codec::SecretBytes(codec::as_bytes(secret))});
  const std::string answer_text =
      R"({"routes":[{"kind":"quic","addr":"192.0.2.1:443"},{"kind":"punch","via":"c.example"},)"
      R"({"kind":"relay","addr":"relay.example:443"}],"invite_epoch":42,"ticket":"tk"})";

  const fs::path in = dir / "in.json";
  const fs::path out = dir / "out.json";
  {
    std::ofstream file(in);
    file << boost::json::serialize(boost::json::object{
        {"request", json::write(pending.request)},
        {"secret", codec::b64_encode(codec::as_bytes(secret))},
        {"answer", answer_text},
    });
  }
  const std::string command = std::string("'") + DWEN_PYTHON3 + "' '" + DWEN_INTEROP_DIR +
                              "/admit.py' '" + in.string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(out);
  std::stringstream text;
  text << file.rdbuf();
  const boost::json::value result = boost::json::parse(text.str());
  const auto &r = result.as_object();
  fs::remove_all(dir);

  // Python agrees with our request: the key is a P-256 SubjectPublicKeyInfo and the proof holds.
  EXPECT_TRUE(r.at("eph_ok").as_bool());
  EXPECT_TRUE(r.at("proof_ok").as_bool());

  const std::string server_key = text_of(r.at("server_key"));
  auto answer = admit::open_admit_answer(pending, server_key, sealed_of(r.at("sealed")));
  ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
  const std::vector<admit::Route> want = {admit::Route::Quic{"192.0.2.1:443"},
                                          admit::Route::Punch{"c.example"},
                                          admit::Route::Relay{"relay.example:443"}};
  EXPECT_EQ(answer->routes, want);
  EXPECT_EQ(answer->invite_epoch, 42u);
  EXPECT_EQ(answer->ticket, "tk");

  // Sealed under the info text of another nonce or another server id, it does not open.
  EXPECT_EQ(admit::open_admit_answer(pending, server_key, sealed_of(r.at("wrong_nonce"))).error(),
            codec::Error::ciphertext());
  EXPECT_EQ(admit::open_admit_answer(pending, server_key, sealed_of(r.at("wrong_id"))).error(),
            codec::Error::ciphertext());
  // Nor with another pending admission.
  const auto other =
      admit::make_admit_request("abcdefghijklmnopqrstuvwxyz", admit::AdmitCredential::Public{});
  EXPECT_EQ(admit::open_admit_answer(other, server_key, sealed_of(r.at("sealed"))).error(),
            codec::Error::ciphertext());
}

}  // namespace
