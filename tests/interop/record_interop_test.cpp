// The server record, the sealed server list and the join and move signatures against an
// independent implementation (python3-cryptography, record.py beside this file).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "dwen/i18n/time.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/record.hpp"

namespace {

using namespace dwen::proto;
namespace bj = boost::json;
namespace fs = std::filesystem;

std::string text_of(const bj::value &v) {
  return std::string(v.as_string());
}

record::Record record_of(const bj::value &v) {
  return record::Record{text_of(v.at("body")), text_of(v.at("sig"))};
}

TEST(RecordInterop, PythonSignsRecordsAndOpensOurSealedList) {
  std::string pattern = (fs::temp_directory_path() / "dwen-record-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;

  // Our side: a sealed list, a join proof and a move signature for Python to check.
  const auto signing = codec::generate_key();
  codec::SymmetricKey list_key;
  for (std::size_t i = 0; i < list_key.size(); ++i) {
    list_key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  const std::string list = R"([{"url":"https://fern.example","name":"Fern ünï"}])";
  const std::string owner = "acct-42";
  const record::Handle handle{"ana", "home.example:8443"};
  const std::string nonce = codec::b64_encode(Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
  const auto join = record::sign_join(signing, "abcdefghijklmnopqrstuvwxyz", nonce);
  ASSERT_TRUE(join.has_value());
  bj::object request{
      {"list_key", codec::b64_encode(list_key)},
      {"owner", owner},
      {"sealed", record::seal_server_list(list_key, owner, codec::as_bytes(list))},
      {"public_key", signing.public_key().text()},
      {"server_id", "abcdefghijklmnopqrstuvwxyz"},
      {"nonce", nonce},
      {"join_sig", *join},
      {"account", owner},
      {"handle_name", handle.name},
      {"handle_domain", handle.domain},
      {"move_sig", record::sign_move(signing, owner, handle)},
  };
  std::ofstream(dir / "in.json") << bj::serialize(request);
  const std::string command = std::string("'") + DWEN_PYTHON3 + "' '" + DWEN_INTEROP_DIR +
                              "/record.py' '" + dir.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::stringstream text;
  text << std::ifstream(dir / "out.json").rdbuf();
  fs::remove_all(dir);
  const bj::object answer = bj::parse(text.str()).as_object();

  // Python opened our list and checked our signatures.
  EXPECT_EQ(answer.at("opened"), bj::value(list));
  EXPECT_EQ(answer.at("other_owner_opens"), bj::value(false));
  EXPECT_EQ(answer.at("join_verifies"), bj::value(true));
  EXPECT_EQ(answer.at("join_other_server_verifies"), bj::value(false));
  EXPECT_EQ(answer.at("move_verifies"), bj::value(true));

  // Python's record checks out here; one signed with another key does not.
  const auto now = dwen::i18n::parse_rfc3339("2026-03-01T06:00:00Z");
  ASSERT_TRUE(now.has_value());
  const std::string id = text_of(answer.at("id"));
  const auto body = record::verify_record(record_of(answer.at("record")), {id, 3}, *now);
  ASSERT_TRUE(body.has_value()) << body.error().to_string();
  EXPECT_EQ(body->id, id);
  EXPECT_EQ(body->key, text_of(answer.at("key")));
  EXPECT_EQ(body->name, "fern");
  EXPECT_EQ(body->seq, 3u);
  EXPECT_EQ(body->access, record::Access::Invite);
  EXPECT_EQ(body->https, std::nullopt);
  EXPECT_EQ(body->connect, std::vector<std::string>{"connect.example"});
  EXPECT_EQ(record::verify_record(record_of(answer.at("bad_record")), {id, 0}, *now),
            std::unexpected(codec::Error::signature()));
  // The record read from its JSON text, as a Connect's reply carries it.
  const auto read = record::deserialize_record(bj::serialize(answer.at("record")));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(record::verify_record(*read, {}, *now), body);
}

}  // namespace
