/*
 * Checks how security codes are made from key texts, and how the trust state records which keys of
 * a person were seen, changed, renewed or verified. The code tests are pure and compare against
 * fixed digit groups. The rest use a fixture that points the config directory at a temporary tree,
 * so loading, observing and verifying work on real files. Their usual course is to load a state,
 * feed it a key list, then compare the outcome, the sets in memory and often a fresh load of the
 * file.
 */
#include "dwen/core/keys/trust_state.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/trust.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/testing/wait.hpp"

namespace {

namespace fs = std::filesystem;
namespace codec = dwen::proto::codec;
namespace trust = dwen::core::trust;
namespace vault = dwen::core::vault;
namespace store = dwen::core::store;
using dwen::core::keyring::KeyVersion;
using trust::CodeParty;
using trust::Outcome;
using trust::TrustState;

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string, not as an error.
std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The keys depend on `n` alone: "5" gives the encoded texts of "pk-5" and "sk-5" under whatever
// id. Tests rely on this to give one key pair to two ids, or two key pairs to one id.
CodeParty party(const std::string &id, const std::string &n) {
  return CodeParty{id, codec::b64_encode(codec::as_bytes("pk-" + n)),
                   codec::b64_encode(codec::as_bytes("sk-" + n))};
}

// Halves from an independent implementation (python3 hashlib).
const std::vector<std::string> half9 = {"27630", "01511", "16525", "93265", "57183", "26957"};
const std::vector<std::string> half10 = {"77662", "84196", "97440", "99353", "77302", "89269"};

TEST(SecurityCode, HalvesAreFiveDigitGroupsOfTheDigest) {
  EXPECT_EQ(trust::code_half(party("9", "9")).value(), half9);  // "01511" keeps its zero
  EXPECT_EQ(trust::code_half(party("10", "10")).value(), half10);
}

TEST(SecurityCode, OrderFollowsTheIdTextsByteForByte) {
  std::vector<std::string> ten_first = half10;
  ten_first.insert(ten_first.end(), half9.begin(), half9.end());
  // "10" sorts before "9" as text, whichever side computes.
  EXPECT_EQ(trust::security_code(party("9", "9"), party("10", "10")).value(), ten_first);
  EXPECT_EQ(trust::security_code(party("10", "10"), party("9", "9")).value(), ten_first);
  // Equal ids: the first argument's half goes first.
  const auto a = party("9", "9");
  // The same id as `a` with the keys of party 10, so the ids tie and only the argument order can
  // decide.
  const auto b = CodeParty{"9", party("10", "10").public_key, party("10", "10").signing_key};
  const auto ab = trust::security_code(a, b).value();
  // Six groups from each half; the first six then show whose half leads.
  ASSERT_EQ(ab.size(), 12U);
  EXPECT_EQ(std::vector<std::string>(ab.begin(), ab.begin() + 6), half9);
  EXPECT_NE(trust::security_code(b, a).value(), ab);
  // Bytes above 0x7f compare as unsigned.
  const auto high = trust::security_code(party("\xc3\xa9", "1"), party("z", "2")).value();
  // The first id begins with byte 0xC3, which is 195 unsigned but -61 as a signed char, and 'z' is
  // 122. Unsigned order puts the half of "z" first; a signed comparison would put it second.
  EXPECT_EQ(std::vector<std::string>(high.begin(), high.begin() + 6),
            trust::code_half(party("z", "2")).value());
  // A key text that is not base64url.
  auto broken = trust::security_code(party("1", "1"), CodeParty{"2", "*", "x"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), codec::Error::malformed("base64"));
}

TEST(SecurityCode, PartyIdIsTheAccountWhenPresent) {
  dwen::core::records::User user;
  user.id = -42;
  // Without an account the id is its decimal text, sign included.
  EXPECT_EQ(trust::party_id(user), "-42");
  user.account = "";
  // An account that is present but empty still wins over the number, so presence must not be
  // tested as "not empty".
  EXPECT_EQ(trust::party_id(user), "");
  user.account = "acct";
  EXPECT_EQ(trust::party_id(user), "acct");
}

TEST(Newest, TakesTheGreatestVersionAndTheLastOfEqualOnes) {
  // Version 3 stands at both ends of an unsorted stretch, so neither the first entry nor the last
  // of the list is the answer: "c" is the later of the two equal maxima.
  const std::vector<KeyVersion> list = {{3, "a", "a"}, {1, "b", "b"}, {3, "c", "c"}, {2, "d", "d"}};
  EXPECT_EQ(trust::newest(list)->public_key, "c");
  // An empty list gives a null pointer, which callers must check for before reading a key.
  EXPECT_EQ(trust::newest({}), nullptr);
}

// Gives each test a config tree of its own, named by process id and test name so that runs side by
// side do not share files. The override lives outside the fixture object, so TearDown has to clear
// it.
struct TrustFileTest : ::testing::Test {
  fs::path root;
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("dwen-trust-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A tree left behind by an earlier process with the same id would make a first load find old
    // pins.
    fs::remove_all(root);
    vault::set_config_dir_for_tests(std::optional<fs::path>(root / "dwen"));
  }
  void TearDown() override {
    vault::set_config_dir_for_tests(std::nullopt);
    fs::remove_all(root);
  }
};

// A trust write syncs the disk; the lookups the UI thread makes meanwhile must not wait for it.
TEST_F(TrustFileTest, LookupsNeverWaitForATrustWrite) {
  auto k = dwen::core::keyring::new_keyring_state(dwen::core::api::ApiCtx{}, 1, 1,
                                                  dwen::proto::codec::generate_key(),
                                                  dwen::proto::codec::generate_key());
  {
    // The inner block gives the mutex back before the threads start; held longer, it could stall
    // them for a reason this test is not about.
    std::lock_guard lock(k->trust_mutex);
    k->trust.renewed.insert(5);
  }
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> writes = 0;
  store::set_write_hook_for_tests([&](const fs::path &) {
    // Only the first write signals and waits: a second set_value on the same promise would throw.
    if (writes++ == 0) {
      entered.set_value();
      released.wait();
    }
  });
  std::thread writer([&] { trust::clear_renewed(*k, 5); });
  entered.get_future().wait();  // the write is held
  std::atomic<bool> looked = false;
  // The lookup has its own thread so that one stuck behind the write shows up as a timed-out poll,
  // not as a hung test.
  std::thread lookup([&] {
    (void)trust::key_flags(*k, 5);
    looked = true;
  });
  // EXPECT and not ASSERT: returning here would destroy two joinable threads, which ends the
  // process, with the writer still held.
  EXPECT_TRUE(dwen::testing::poll_until([&] { return looked.load(); }, std::chrono::seconds(10)));
  release.set_value();
  writer.join();
  lookup.join();
  // The hook refers to locals of this test, so it is removed before they go, and after the writer
  // that may call it has been joined.
  store::set_write_hook_for_tests({});
  EXPECT_FALSE(trust::key_flags(*k, 5).renewed);
  EXPECT_EQ(writes.load(), 1);
  EXPECT_TRUE(trust::load_state("", 1).renewed.empty());
}

TEST_F(TrustFileTest, PinsHaveTheirExactWrittenForm) {
  TrustState state;
  // Entries go in out of order because the written form sorts ids and versions as numbers: -1, 2,
  // 10. Sorting them as text would put "10" before "2".
  state.people[10][2] = {"p10", "s10"};
  state.people[-1][5] = {"p", "s"};
  state.people[-1][-2] = {"q", "r"};
  // A person without versions is still written, as {}, which keeps "seen with no keys" apart from
  // "never seen".
  state.people[2] = {};
  state.verified[10] = "0123";
  state.verified[2] = "x\"y";
  state.changed = {10, -1};
  state.renewed = {2};
  const std::string expected =
      R"({"people":{"-1":{"-2":["q","r"],"5":["p","s"]},"2":{},"10":{"2":["p10","s10"]}},)"
      R"("verified":{"2":"x\"y","10":"0123"},"changed":[-1,10],"renewed":[2]})";
  EXPECT_EQ(trust::write_pins(state), expected);
  EXPECT_EQ(trust::read_pins(expected).value(), state);
  // All four members are written even when they are empty.
  EXPECT_EQ(trust::write_pins(TrustState{}),
            R"({"people":{},"verified":{},"changed":[],"renewed":[]})");
}

TEST_F(TrustFileTest, ReaderRefusesWhatIsNotAPinsFile) {
  // Missing and unknown members are accepted, but ids and versions must be plain decimal text, so
  // "07", "+1" and "2.0" fail, and each version needs exactly two strings.
  const std::pair<std::string, bool> cases[] = {
      {R"({"verified":{"7":"1"}})", true},
      {R"({"unknown":1,"changed":[3,3]})", true},
      {R"({"people":{"x":{}}})", false},
      {R"({"people":{"07":{}}})", false},
      {R"({"people":{"1":{"2":["a"]}}})", false},
      {R"({"people":{"1":{"2":["a","b","c"]}}})", false},
      {R"({"people":{"1":{"2.0":["a","b"]}}})", false},
      {R"({"verified":{"+1":"x"}})", false},
      {R"({"changed":["1"]})", false},
      {R"({} {})", false},
      {R"([{},{},[],[]])", false},
      // A key given twice: the file is broken, not read with the later value.
      {R"({"people":{"1":{},"1":{}}})", false},
      {R"({"people":{"1":{"2":["a","b"],"2":["c","d"]}}})", false},
      {R"({"verified":{"7":"1","7":"2"}})", false},
      {R"({"changed":[],"changed":[]})", false},
  };
  for (const auto &[text, valid] : cases) {
    EXPECT_EQ(trust::read_pins(text).has_value(), valid) << text;
  }
  // A repeated number in an array merely collapses in the set, unlike a repeated object key, which
  // makes the file invalid.
  EXPECT_EQ(trust::read_pins(R"({"changed":[3,3]})")->changed.size(), 1U);
}

TEST_F(TrustFileTest, StateSurvivesAndBrokenFilesAreKeptAside) {
  TrustState state = trust::load_state("https://s.example", 4);
  ASSERT_TRUE(state.path);
  EXPECT_EQ(*state.path, root / "dwen" / "trust" / vault::trust_file_name("https://s.example", 4));
  EXPECT_TRUE(state.people.empty());
  state.renewed.insert(9);
  trust::save_state(state);
  EXPECT_EQ(trust::load_state("https://s.example", 4), state);
  // The file is for its owner alone, mode 0600, and its directory 0700. The mask leaves the set-id
  // and sticky bits out of the comparison.
  EXPECT_EQ(fs::status(*state.path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(state.path->parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);

  { std::ofstream(*state.path) << R"({"people":{"x":{}}})"; }
  // Loading is itself what moves the unreadable file away: the state comes back empty with the
  // same path, and nothing is left at that path until the next save.
  const TrustState reloaded = trust::load_state("https://s.example", 4);
  EXPECT_TRUE(reloaded.renewed.empty());
  EXPECT_EQ(reloaded.path, state.path);
  EXPECT_FALSE(fs::exists(*state.path));
  int kept = 0;
  // Every entry must be the set-aside copy with its text untouched, and there must be one, so the
  // earlier save left no temporary file behind either.
  for (const auto &entry : fs::directory_iterator(state.path->parent_path())) {
    EXPECT_TRUE(entry.path().filename().string().find(".broken-") != std::string::npos);
    EXPECT_EQ(slurp(entry.path()), R"({"people":{"x":{}}})");
    ++kept;
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(TrustFileTest, ObserveMarksChangesAndRenewals) {
  using Known = std::map<std::int64_t, std::pair<std::string, std::string>>;
  const Known one_two = {{1, {"p1", "s1"}}, {2, {"p2", "s2"}}};
  struct Case {
    std::string name;
    std::optional<Known> known;  // none: never seen
    std::vector<KeyVersion> list;
    Outcome outcome;
    bool saved;
  };
  // Changed outranks Renewed when one list gives cause for both. An unseen version counts as a
  // renewal only above the known ones: 3 after 1 and 2 is Renewed, while 1 after 2 is just pinned
  // and saved.
  const Case cases[] = {
      {"first sight", std::nullopt, {{1, "p1", "s1"}, {2, "p2", "s2"}}, Outcome::Nothing, true},
      {"first sight, empty", std::nullopt, {}, Outcome::Nothing, false},
      {"same versions", one_two, {{1, "p1", "s1"}, {2, "p2", "s2"}}, Outcome::Nothing, false},
      {"known, empty list", one_two, {}, Outcome::Nothing, false},
      {"newer version",
       one_two,
       {{1, "p1", "s1"}, {2, "p2", "s2"}, {3, "p3", "s3"}},
       Outcome::Renewed,
       true},
      {"known version with another key", one_two, {{2, "p2", "other"}}, Outcome::Changed, true},
      {"changed beside a new one",
       one_two,
       {{3, "p3", "s3"}, {2, "other", "s2"}},
       Outcome::Changed,
       true},
      {"older version newly seen",
       Known{{2, {"p2", "s2"}}},
       {{1, "p1", "s1"}},
       Outcome::Nothing,
       true},
      // A version listed twice counts by its last entry, the one codes and pins are made from.
      {"listed twice, the last as known",
       one_two,
       {{2, "p2", "old"}, {2, "p2", "s2"}},
       Outcome::Nothing,
       false},
      {"listed twice, the last with another key",
       one_two,
       {{2, "p2", "s2"}, {2, "p2", "other"}},
       Outcome::Changed,
       true},
  };
  for (const auto &c : cases) {
    // Each case starts without a file, so that its existence afterwards tells whether observe_keys
    // saved.
    fs::remove(*vault::trust_path("https://o.example", 1));
    TrustState state = trust::load_state("https://o.example", 1);
    if (c.known) {
      // Set in memory only; writing it here would defeat the file check below.
      state.people[5] = *c.known;
    }
    const auto observed = trust::observe_keys(state, 5, c.list);
    EXPECT_EQ(observed.outcome, c.outcome) << c.name;
    EXPECT_EQ(observed.saved, c.saved) << c.name;
    EXPECT_EQ(fs::exists(*state.path), c.saved) << c.name;
    EXPECT_EQ(state.renewed.contains(5), c.outcome == Outcome::Renewed) << c.name;
    EXPECT_EQ(state.changed.contains(5), c.outcome == Outcome::Changed) << c.name;
    // This holds for an empty first list too: the person is noted in memory although nothing is
    // saved.
    EXPECT_TRUE(state.people.contains(5)) << c.name;
    if (c.outcome == Outcome::Changed) {
      // Every Changed case alters version 2. If the new key replaced the pin, the next observation
      // would compare the key with itself and the change would go unnoticed.
      EXPECT_EQ(state.people[5][2], one_two.at(2)) << c.name;  // the stored pair stands
    }
    if (c.saved) {
      EXPECT_EQ(trust::load_state("https://o.example", 1), state) << c.name;
    }
  }
}

TEST_F(TrustFileTest, KeySwappedBetweenRunsIsStillNoticed) {
  {
    // The inner block ends this state's life, so the second one knows only what the file holds.
    TrustState first = trust::load_state("https://o.example", 1);
    trust::observe_keys(first, 5, {{1, "p1", "s1"}});
  }
  TrustState second = trust::load_state("https://o.example", 1);
  EXPECT_EQ(trust::observe_keys(second, 5, {{1, "p1", "swapped"}}).outcome, Outcome::Changed);
  EXPECT_TRUE(trust::load_state("https://o.example", 1).changed.contains(5));
}

TEST_F(TrustFileTest, VerifiedOnlyWithTheCodeOfExactlyTheseKeys) {
  TrustState state = trust::load_state("https://o.example", 1);
  state.changed.insert(5);
  state.renewed.insert(5);
  const CodeParty own = party("me", "me");
  // Version 2 is the newest and has the keys of party "5", so the code is made from it; version 1
  // must not affect the code.
  const std::vector<KeyVersion> versions = {
      {1, "b2xk", "b2xk"}, {2, party("x", "5").public_key, party("x", "5").signing_key}};
  const auto code = trust::joined(trust::security_code(own, party("them", "5")).value());
  // Twelve groups of five digits, joined without separators.
  ASSERT_EQ(code.size(), 60U);

  // The code shown was made from other keys: nothing is stored.
  const auto stale = trust::joined(trust::security_code(own, party("them", "6")).value());
  EXPECT_FALSE(trust::mark_verified(state, 5, stale, versions, own, "them"));
  // A refusal must leave the warning in place, in memory as well as on disk.
  EXPECT_TRUE(state.changed.contains(5));
  EXPECT_FALSE(state.verified.contains(5));
  EXPECT_FALSE(fs::exists(*state.path));
  // Another trust id makes another code.
  EXPECT_FALSE(trust::mark_verified(state, 5, code, versions, own, "someone"));
  // With no versions there is no newest key to make a code from.
  EXPECT_FALSE(trust::mark_verified(state, 5, code, {}, own, "them"));

  EXPECT_TRUE(trust::mark_verified(state, 5, code, versions, own, "them"));
  EXPECT_EQ(state.verified.at(5), code);
  EXPECT_FALSE(state.changed.contains(5));
  EXPECT_FALSE(state.renewed.contains(5));
  // Verifying pins the whole list, although the code covers only the newest version.
  EXPECT_EQ(state.people.at(5).size(), 2U);
  EXPECT_EQ(trust::load_state("https://o.example", 1), state);
}

// Verifying the code of a list that names a version twice holds on the next fetch of that list.
TEST_F(TrustFileTest, VerifiedListWithARepeatedVersionStaysUnmarked) {
  TrustState state = trust::load_state("https://o.example", 1);
  const CodeParty own = party("me", "me");
  const CodeParty first = party("them", "5");
  const CodeParty second = party("them", "6");
  // Both entries are version 1, so the newest is the later one, with the keys of `second`.
  const std::vector<KeyVersion> versions = {{1, first.public_key, first.signing_key},
                                            {1, second.public_key, second.signing_key}};
  // Pins the first pair, so that the full list then differs from it by its last entry.
  EXPECT_EQ(trust::observe_keys(state, 5, {versions.front()}).outcome, Outcome::Nothing);
  EXPECT_EQ(trust::observe_keys(state, 5, versions).outcome, Outcome::Changed);
  const auto code = trust::joined(trust::security_code(own, second).value());
  ASSERT_TRUE(trust::mark_verified(state, 5, code, versions, own, "them"));
  // Verifying replaced the pin of version 1 with the second pair, which observing alone does not
  // do, so the same list now matches.
  EXPECT_EQ(trust::observe_keys(state, 5, versions).outcome, Outcome::Nothing);
  EXPECT_FALSE(state.changed.contains(5));
  EXPECT_EQ(state.verified.at(5), code);
  // The earlier entry alone is still another key for that version.
  EXPECT_EQ(trust::observe_keys(state, 5, {versions.front()}).outcome, Outcome::Changed);
}

}  // namespace
