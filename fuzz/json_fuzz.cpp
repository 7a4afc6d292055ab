// The strict record reader on a record with every member kind. Whatever the input, reading must
// not crash; the text and value sides must agree; what reads must write and read back the same.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dwen/proto/json.hpp"

namespace {

namespace json = dwen::proto::json;

// Has no operator== of its own to write: a scoped enum compares built in, which Everything's
// defaulted comparison relies on.
enum class Tint : std::uint8_t { Red, Blue };

struct Leaf {
  std::int8_t small = 0;
  // Unsigned 64 bits hold values an int64 cannot, such as 9223372036854775808, which Boost.JSON
  // keeps as a uint64.
  std::optional<std::uint64_t> big;
  friend bool operator==(const Leaf &, const Leaf &) = default;
};
struct Note {
  std::string text;
  friend bool operator==(const Note &, const Note &) = default;
};
struct Either : std::variant<Leaf, Note> {
  using variant::variant;
  // Compares the variant base: the same alternative must be held, and its value must be equal.
  friend bool operator==(const Either &, const Either &) = default;
};

struct Everything {
  std::string text;
  std::optional<std::string> maybe;
  bool flag = false;
  std::int64_t signed64 = 0;
  std::uint32_t unsigned32 = 0;
  double real = 0;
  std::vector<Leaf> leaves;
  Tint tint = Tint::Red;
  std::map<std::string, std::int16_t> counts;
  std::vector<Either> either;
  boost::json::value raw;
  friend bool operator==(const Everything &, const Everything &) = default;
};

}  // namespace

// The specialisations sit outside the unnamed namespace, since a template can only be specialised
// in a namespace that encloses it, and above the first read that would instantiate them.
template <> struct json::Enum<Tint> {
  static constexpr std::array values = {std::pair{std::string_view("red"), Tint::Red},
                                        std::pair{std::string_view("blue"), Tint::Blue}};
  static constexpr bool object_form = true;
};
template <> struct json::Record<Leaf> {
  static constexpr std::string_view what = "leaf";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{json::field("small", &Leaf::small, json::defaulted),
                                            json::field("big", &Leaf::big)};
};
template <> struct json::Record<Note> {
  static constexpr std::string_view what = "note";
  static constexpr auto fields = std::tuple{json::field("text", &Note::text)};
};
template <> struct json::Union<Either> {
  static constexpr std::string_view tag = "type";
  // Same order as the variant's alternatives, Leaf then Note; change both together. Neither record
  // has a member called "type" that could collide with the tag.
  static constexpr std::array<std::string_view, 2> names{"leaf", "note"};
};
// Lists every member of Everything. One left out would keep its initial value in both reads and
// compare equal, so the round trip would not notice.
template <> struct json::Record<Everything> {
  static constexpr std::string_view what = "everything";
  static constexpr auto fields = std::tuple{
      json::field("text", &Everything::text),
      json::field("maybe", &Everything::maybe, json::write_null),
      json::field("flag", &Everything::flag, json::defaulted),
      json::field("signed64", &Everything::signed64, json::defaulted),
      json::field("unsigned32", &Everything::unsigned32, json::defaulted),
      json::field("real", &Everything::real, json::defaulted),
      json::field("leaves", &Everything::leaves, json::defaulted),
      json::field("tint", &Everything::tint, json::defaulted),
      json::field("counts", &Everything::counts, json::defaulted),
      json::field("either", &Everything::either, json::defaulted),
      json::field("raw", &Everything::raw, json::defaulted),
  };
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  // Shared by the parse and all the reads, so no two of them disagree merely over a different
  // limit.
  const json::Options options{.max_depth = 64};
  auto direct = json::read<Everything>(text, options);
  auto value = json::parse(text, options);
  if (direct && !value)
    std::abort();  // a text the record reader takes is JSON the parser takes
  // The reverse need not hold: 5 is valid JSON but no record, and then both reads must refuse it.
  if (value) {
    auto via_value = json::read<Everything>(*value, options);
    if (direct.has_value() != via_value.has_value())
      std::abort();
    // Both hold a value here, because the check above has already aborted on a mismatch.
    if (direct && !(*direct == *via_value))
      std::abort();
  }
  if (direct) {
    const std::string written = json::write(*direct);
    auto again = json::read<Everything>(written, options);
    // NaN cannot come from JSON, so every value read compares equal to itself.
    if (!again || !(*again == *direct))
      std::abort();
    // Stricter than the equality above: -0.0 equals 0.0, and objects in raw compare equal whatever
    // their member order, yet their texts can differ.
    if (json::write(*again) != written)
      std::abort();
  }
  return 0;
}
