/*
 * Pins down the rules for names, handles and domains by running tables of accepted and refused
 * text through check_name, parse_handle and is_domain. The tests are independent of each other and
 * share only the constant refusal texts. Their tables sit on the edges of the rules, one step
 * inside and one step outside, and some inputs have two faults so that the order of the checks
 * shows as well. The handle cases also touch host and port forms that the domain test covers in
 * more detail.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "dwen/proto/record.hpp"

namespace record = dwen::proto::record;
using dwen::proto::codec::Error;

namespace {

// These texts are compared word for word, so a change of wording in check_name has to be made here
// too.
const std::string length_text = "A name has 3 to 32 letters, digits or hyphens.";
const std::string bytes_text = "A name has only lower-case letters, digits and hyphens.";
const std::string hyphen_text = "A name can't start or end with a hyphen, or have two together.";
const std::string reserved_text = "That name is kept for the Connect itself.";

TEST(Names, CheckName) {
  struct Case {
    std::string name;
    std::optional<std::string> refusal;
  };
  // Length counts bytes and is judged before the kind of byte: 33 capital A's get the length text,
  // while "fé" has three bytes and gets past it. Reserved words match whole names only, so dwen1
  // and wwww pass.
  const Case cases[] = {
      {"fern", std::nullopt},
      {"abc", std::nullopt},
      {std::string(32, 'a'), std::nullopt},
      {"a-b-c", std::nullopt},
      {"0day", std::nullopt},
      {"ab", length_text},
      {std::string(33, 'a'), length_text},
      {"", length_text},
      {"a_b", bytes_text},
      {"Fern", bytes_text},
      {"fé", bytes_text},          // three bytes: the bad byte text
      {"f\xc3\xa9x", bytes_text},  // four bytes
      {"A", length_text},          // a bad byte but the length decides the text
      {std::string(33, 'A'), length_text},
      {"fern example", bytes_text},
      {"-fern", hyphen_text},
      {"fern-", hyphen_text},
      {"fe--rn", hyphen_text},
      {"---", hyphen_text},
      {"dwen", reserved_text},
      {"www", reserved_text},
      {"well-known", reserved_text},
      {"settings", reserved_text},
      {"api", reserved_text},
      {"support", reserved_text},
      {"dwen1", std::nullopt},
      {"settingsx", std::nullopt},
      {"wwww", std::nullopt},
      {"well-known2", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = record::check_name(c.name);
    EXPECT_EQ(refusal ? std::optional<std::string>(*refusal) : std::nullopt, c.refusal);
  }
}

TEST(Names, EveryReservedNameIsRefusedAndEveryShortTextIsTooShort) {
  const char *reserved[] = {"api",     "app",      "www",      "apps",     "dwen",
                            "help",    "join",     "about",    "abuse",    "admin",
                            "legal",   "relay",    "terms",    "invite",   "server",
                            "static",  "status",   "connect",  "privacy",  "servers",
                            "support", "download", "security", "settings", "well-known"};
  for (const char *name : reserved) {
    // An optional equals a string only when it holds one, so an accepted name fails here too.
    EXPECT_EQ(record::check_name(name), reserved_text) << name;
    EXPECT_EQ(record::check_name(std::string(name) + "x"), std::nullopt) << name;
  }
  // The steps give 256 times 52 pairs, zero bytes included, as the braces build the string from
  // two chars and not from a C string. Two hyphens, 45 and 45, are among them, so length also
  // comes before the hyphen rule.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; b += 5) {
      const std::string two = {static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(record::check_name(two), length_text);
    }
  }
}

TEST(Names, ParseHandle) {
  using record::Handle;
  struct Case {
    std::string text;
    std::optional<Handle> expected;
  };
  const std::string name40(40, 'a');
  // White space is trimmed at both ends, then one leading @ is dropped and the rest is split at
  // the first @. So "@@home" leaves "@home", whose name is empty, and "ana@home@else" gives the
  // domain "home@else", which is refused.
  const Case cases[] = {
      {"@ana@home.example", Handle{"ana", "home.example"}},
      {"ana@home.example", Handle{"ana", "home.example"}},
      {"  @ana@home.example\n", Handle{"ana", "home.example"}},
      {"\t\u00a0ana@home.example\u3000", Handle{"ana", "home.example"}},
      {"a._-1@home", Handle{"a._-1", "home"}},
      {name40 + "@home", Handle{name40, "home"}},
      {"ana@home.example:8443", Handle{"ana", "home.example:8443"}},
      {"ana@10.0.0.1", Handle{"ana", "10.0.0.1"}},
      {"ana@home:0", Handle{"ana", "home:0"}},
      {"", std::nullopt},
      {"@", std::nullopt},
      {"@@home", std::nullopt},  // empty name
      {"ana@", std::nullopt},    // empty domain
      {"@ana", std::nullopt},    // no @ after the leading one
      {"ana", std::nullopt},
      {"Ana@home", std::nullopt},
      {"_ana@home", std::nullopt},
      {".ana@home", std::nullopt},
      {"-ana@home", std::nullopt},
      {std::string(41, 'a') + "@home", std::nullopt},
      {"ana@home@else", std::nullopt},  // the second @ belongs to the domain
      {"@ @ana@home", std::nullopt},    // nothing is trimmed after the leading @
      {"@@ana@home", std::nullopt},
      {"an a@home", std::nullopt},
      {"ana@Home", std::nullopt},
      {"ana@home.", std::nullopt},
      {"ana@home:", std::nullopt},
      {"ana@home:123456", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = record::parse_handle(c.text);
    if (c.expected) {
      EXPECT_EQ(result, *c.expected);
    } else {
      // The error is the same whichever part is wrong; it doesn't tell a bad name from a bad
      // domain.
      EXPECT_EQ(result, std::unexpected(Error::malformed("handle")));
      EXPECT_EQ(result.error().to_string(), "malformed handle");
    }
  }
}

TEST(Names, IsDomain) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 bytes.
  const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Case {
    std::string text;
    bool ok;
  };
  // A port is one to five digits with no check of its range, so 00000 and 99999 pass and 123456
  // doesn't. It isn't counted in the 253 bytes of the host.
  const Case cases[] = {
      {"home", true},
      {"home.example", true},
      {"a-b.example", true},
      {"10.0.0.1", true},
      {"home:1", true},
      {"home:65535", true},
      {"home:00000", true},
      {"home:99999", true},
      {label63 + ".example", true},
      {host253, true},
      {host253 + ":443", true},
      {"", false},
      {":443", false},
      {"home:", false},
      {"home:123456", false},
      {"home:8a", false},
      {"home:-1", false},
      {"Home.example", false},
      {"home.example.", false},
      {".home", false},
      {"home..example", false},
      {"-home.example", false},
      {"home-.example", false},
      {"ho_me.example", false},
      {"[::1]", false},
      {"[::1]:443", false},
      {"home example", false},
      {"h\xc3\xa9.example", false},
      {label64 + ".example", false},
      {host253 + "b", false},
      {"home:1:2", false},
      {"home@else", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(record::is_domain(c.text), c.ok);
  }
  // If the labels above changed length, the boundary cases would no longer sit on the limit.
  ASSERT_EQ(host253.size(), 253u);
}

}  // namespace
