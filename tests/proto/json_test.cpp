/*
 * Pins down the rules of the JSON reader and writer with a handful of small types. Each type is
 * described to the library by a specialisation of json::Enum, json::Record or json::Union, which
 * must be visible before the type is first read or written. Many accept-or-refuse tables go
 * through read_both, which reads a text directly and again by way of a parsed value and expects
 * the two to agree. Values built in code go straight to json::read. The writer is held to exact
 * text and then to reading back what it wrote.
 */
#include "dwen/proto/json.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace json = dwen::proto::json;
using dwen::proto::codec::Error;

namespace {

enum class Colour : std::uint8_t { Red, Green };
enum class Mode : std::uint8_t { Fast, Slow };  // no object form

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point &, const Point &) = default;
};

// One member of every kind the reader takes.
struct Sample {
  std::string name;
  std::optional<std::string> note;
  std::uint32_t count = 0;
  bool flag = false;
  std::vector<Point> points;
  Colour colour = Colour::Red;
  std::optional<Point> origin;
  std::string label = "none";
  std::map<std::string, std::int64_t> counts;
  boost::json::value extra;
  friend bool operator==(const Sample &, const Sample &) = default;
};

// Every member may be left out; the array form may end early.
struct Loose {
  std::int64_t id = 0;
  std::string handle;
  std::optional<std::string> avatar;
  Mode mode = Mode::Fast;
  double score = 0;
  friend bool operator==(const Loose &, const Loose &) = default;
};

struct Ints {
  std::int8_t i8 = 0;
  std::uint8_t u8 = 0;
  std::int16_t i16 = 0;
  std::uint16_t u16 = 0;
  std::int32_t i32 = 0;
  std::uint32_t u32 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  friend bool operator==(const Ints &, const Ints &) = default;
};

struct Circle {
  Point centre;
  std::uint32_t radius = 0;
  friend bool operator==(const Circle &, const Circle &) = default;
};
struct Label {
  std::string text;
  std::optional<std::string> font;
  friend bool operator==(const Label &, const Label &) = default;
};
// A type of its own and not an alias, so that json::Union and the comparison below attach to this
// shape alone. The inherited constructors let a Circle or a Label turn straight into a Shape.
struct Shape : std::variant<Circle, Label> {
  using variant::variant;
  friend bool operator==(const Shape &, const Shape &) = default;
};

}  // namespace

// These specialisations stand outside the unnamed namespace because C++ wants them in a scope that
// encloses the primary template. They must also come before any use that would instantiate the
// template for the same type.
template <> struct json::Enum<Colour> {
  static constexpr std::array values = {std::pair{std::string_view("red"), Colour::Red},
                                        std::pair{std::string_view("green"), Colour::Green}};
  // Lets the enum also be given as an object with one member whose value is null: {"green":null}
  // reads as Green. Mode leaves this out and takes only the string.
  static constexpr bool object_form = true;
};
template <> struct json::Enum<Mode> {
  static constexpr std::array values = {std::pair{std::string_view("fast"), Mode::Fast},
                                        std::pair{std::string_view("slow"), Mode::Slow}};
};
// The what text is carried by a failed read, as in "malformed point". The order of the fields
// matters twice: it is the order of writing, and it fixes the positions in the array form, where
// [3,4] means x = 3 and y = 4.
template <> struct json::Record<Point> {
  static constexpr std::string_view what = "point";
  static constexpr auto fields =
      std::tuple{json::field("x", &Point::x), json::field("y", &Point::y)};
};
template <> struct json::Record<Sample> {
  static constexpr std::string_view what = "sample";
  // Without a flag, an optional member may be missing and any other member is required. With
  // write_null an empty optional is written as "origin":null, where an empty note is dropped. A
  // defaulted member may be missing and then keeps its initialiser, but that alone does not make
  // null acceptable: label refuses it, while extra takes any JSON.
  static constexpr auto fields = std::tuple{
      json::field("name", &Sample::name),
      json::field("note", &Sample::note),
      json::field("count", &Sample::count),
      json::field("flag", &Sample::flag),
      json::field("points", &Sample::points),
      json::field("colour", &Sample::colour),
      json::field("origin", &Sample::origin, json::write_null),
      json::field("label", &Sample::label, json::defaulted),
      json::field("counts", &Sample::counts, json::defaulted),
      json::field("extra", &Sample::extra, json::defaulted),
  };
};
template <> struct json::Record<Loose> {
  static constexpr std::string_view what = "loose";
  // An array may stop after any number of members, so [7] sets id and leaves the other four at
  // their defaults. Values beyond the fifth are still refused.
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      json::field("id", &Loose::id, json::defaulted),
      json::field("handle", &Loose::handle, json::defaulted),
      json::field("avatar", &Loose::avatar),
      json::field("mode", &Loose::mode, json::defaulted),
      json::field("score", &Loose::score, json::defaulted),
  };
};
template <> struct json::Record<Ints> {
  static constexpr std::string_view what = "ints";
  static constexpr auto fields = std::tuple{
      json::field("i8", &Ints::i8, json::defaulted),
      json::field("u8", &Ints::u8, json::defaulted),
      json::field("i16", &Ints::i16, json::defaulted),
      json::field("u16", &Ints::u16, json::defaulted),
      json::field("i32", &Ints::i32, json::defaulted),
      json::field("u32", &Ints::u32, json::defaulted),
      json::field("i64", &Ints::i64, json::defaulted),
      json::field("u64", &Ints::u64, json::defaulted),
  };
};
template <> struct json::Record<Circle> {
  static constexpr std::string_view what = "circle";
  static constexpr auto fields =
      std::tuple{json::field("centre", &Circle::centre), json::field("radius", &Circle::radius)};
};
template <> struct json::Record<Label> {
  static constexpr std::string_view what = "label";
  static constexpr auto fields =
      std::tuple{json::field("text", &Label::text), json::field("font", &Label::font)};
};
template <> struct json::Union<Shape> {
  static constexpr std::string_view what = "shape";
  static constexpr std::string_view tag = "kind";
  // Names go by position with the variant's alternatives: circle for index 0, label for index 1.
  // Reordering one of the two lists alone would pair a name with the wrong type.
  static constexpr std::array<std::string_view, 2> names{"circle", "label"};
};

namespace {

// The smallest Sample text: every required member, nothing else.
const std::string minimal = R"({"name":"n","count":1,"flag":true,"points":[],"colour":"red"})";

// Reads the text directly and through the strict value parser; both sides must agree.
template <class T>
dwen::proto::codec::Result<T> read_both(std::string_view text, const json::Options &o = {}) {
  auto direct = json::read<T>(text, o);
  auto value = json::parse(text, o);
  // If the strict parser refuses a text, the direct reader must refuse it as well. The reverse is
  // allowed: well-formed JSON of the wrong shape does parse, and then both reads have to fail.
  if (value) {
    auto via_value = json::read<T>(*value, o);
    EXPECT_EQ(direct.has_value(), via_value.has_value()) << "value side disagrees on " << text;
    if (direct && via_value) {
      EXPECT_TRUE(*direct == *via_value) << text;
    }
  } else {
    EXPECT_FALSE(direct.has_value()) << "parse refused but read took " << text;
  }
  return direct;
}

TEST(JsonRead, ReadsEveryMemberKind) {
  const std::string text = R"({"extra":{"a":[1,"b",null,true,2.5]},"counts":{"k":3},"label":"L",
        "origin":{"y":-2,"x":1},"colour":{"green":null},"points":[{"x":1,"y":2},[3,4]],
        "flag":false,"count":4294967295,"note":"hi","name":"n\u00e9\n"})";
  auto s = read_both<Sample>(text);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->name, "n\xc3\xa9\n");
  EXPECT_EQ(s->note, "hi");
  EXPECT_EQ(s->count, 4294967295u);
  EXPECT_FALSE(s->flag);
  EXPECT_EQ(s->points, (std::vector<Point>{{1, 2}, {3, 4}}));
  EXPECT_EQ(s->colour, Colour::Green);
  EXPECT_EQ(s->origin, (Point{1, -2}));
  EXPECT_EQ(s->label, "L");
  EXPECT_EQ(s->counts, (std::map<std::string, std::int64_t>{{"k", 3}}));
  // Boost.JSON writes a double with an exponent, hence 2.5E0 for 2.5. Comparing the text shows
  // that the kept value has the elements and order of the input.
  EXPECT_EQ(boost::json::serialize(s->extra), R"({"a":[1,"b",null,true,2.5E0]})");
}

TEST(JsonRead, OptionalAndDefaultedMembers) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Left without its closing brace so that a case can add members and close the object itself.
  const std::string head = R"({"name":"n","count":1,"flag":true,"points":[],"colour":"red")";
  const Case cases[] = {
      {minimal, true},
      {head + R"(,"note":null,"origin":null})", true},  // optional null = absent
      {head + R"(,"label":null})", false},              // a defaulted text is not nullable
      {head + R"(,"note":5})", false},                  // optional still has its type
      {head + R"(,"origin":{"x":1}})", false},          // a nested record's required member
      {head + R"(,"extra":null})", true},               // any JSON, null included
      {R"({"count":1,"flag":true,"points":[],"colour":"red"})", false},   // name required
      {R"({"name":"n","flag":true,"points":[],"colour":"red"})", false},  // count required
      {R"({"name":null,"count":1,"flag":true,"points":[],"colour":"red"})", false},
      {R"({"name":"n","count":1,"flag":true,"points":null,"colour":"red"})", false},
  };
  for (const auto &c : cases) {
    auto s = read_both<Sample>(c.text);
    EXPECT_EQ(s.has_value(), c.ok) << c.text;
  }
  auto s = json::read<Sample>(head + R"(,"note":null,"origin":null})");
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->note.has_value());
  EXPECT_FALSE(s->origin.has_value());
  EXPECT_EQ(s->label, "none");  // a defaulted member keeps its default

  auto loose = read_both<Loose>("{}");
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(*loose, Loose{});
}

TEST(JsonRead, MembersInAnyOrderAndUnknownOnesSkipped) {
  const char *cases[] = {
      R"({"colour":"red","points":[],"flag":true,"count":1,"name":"n"})",
      R"({"Name":1,"name":"n","count":1,"x":{"deep":[[{"a":null}]]},"flag":true,"points":[],"colour":"red"})",
      R"({"name":"n","count":1,"flag":true,"points":[],"colour":"red","zzz":[1,2,{"q":"r"}],"n2":-1.5e3})",
  };
  // Equality with this baseline shows that unknown members leave no trace. That includes Name,
  // whose number would have the wrong type if keys were matched without regard to case.
  const auto want = json::read<Sample>(minimal);
  ASSERT_TRUE(want.has_value());
  for (const char *text : cases) {
    auto s = read_both<Sample>(text);
    ASSERT_TRUE(s.has_value()) << text;
    EXPECT_EQ(*s, *want) << text;
  }
  // An unknown member's value must still be well-formed JSON.
  EXPECT_FALSE(json::read<Sample>(
      R"({"name":"n","x":[1,,2],"count":1,"flag":true,"points":[],"colour":"red"})"));
  EXPECT_FALSE(json::read<Sample>(
      R"({"name":"n","x":tru,"count":1,"flag":true,"points":[],"colour":"red"})"));
}

TEST(JsonRead, AKeyGivenTwiceIsRefused) {
  // Supplies the remaining required members, so that the repeated key is the one reason for a
  // refusal. It already holds colour, which makes the last case a duplicate.
  const std::string tail = R"("count":1,"flag":true,"points":[],"colour":"red"})";
  const std::string cases[] = {
      R"({"name":"n","name":"n",)" + tail,                    // a declared member, same value
      R"({"name":"n","u":1,"u":2,)" + tail,                   // an undeclared member
      R"({"name":"n","u":{"a":1,"a":1},)" + tail,             // inside a skipped value
      R"({"name":"n","extra":{"a":1,"a":2},)" + tail,         // inside a value kept as parsed
      R"({"name":"n","origin":{"x":1,"y":2,"x":1},)" + tail,  // inside a nested record
      R"({"name":"n","colour":"red",)" + tail,                // an enum given twice
  };
  for (const auto &text : cases) {
    auto s = json::read<Sample>(text);
    ASSERT_FALSE(s.has_value()) << text;
    EXPECT_EQ(s.error(), Error::malformed("sample"));
    EXPECT_FALSE(json::parse(text).has_value()) << text;
  }
  // Equal keys in different objects are no duplicates.
  EXPECT_TRUE(
      json::read<Sample>(R"({"name":"n","u":{"a":1},"v":{"a":1},"w":[{"a":1},{"a":1}],)" + tail));
  // A map keeps the later value of a key given twice.
  auto s = json::read<Sample>(R"({"name":"n","counts":{"k":1,"j":2,"k":3},)" + tail);
  ASSERT_TRUE(s.has_value());
  // The refusal of repeated keys does not reach a map member read from text: k is 1, then 3, and 3
  // stays. This is checked through the direct read alone and not through read_both.
  EXPECT_EQ(s->counts, (std::map<std::string, std::int64_t>{{"j", 2}, {"k", 3}}));
}

TEST(JsonRead, ArrayForm) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The values stand for the ten members in field order, so an empty optional needs a null to hold
  // its place. In the last case the second value, 1, lands on note, which wants text.
  const Case sample_cases[] = {
      {R"(["n",null,1,true,[],"red",null,"none",{},null])", true},
      {R"(["n","note",1,true,[[1,2]],"green",[5,6],"L",{"a":1},[1]])", true},
      {R"(["n",null,1,true,[],"red",null,"none",{}])", false},         // one short
      {R"(["n",null,1,true,[],"red",null,"none",{},null,1])", false},  // one more
      {R"([])", false},
      {R"(["n",1,1,true,[],"red",null,"none",{},null])", false},  // a value of the wrong type
  };
  for (const auto &c : sample_cases)
    EXPECT_EQ(read_both<Sample>(c.text).has_value(), c.ok) << c.text;

  auto s = json::read<Sample>(R"(["n","note",1,true,[[1,2]],"green",[5,6],"L",{"a":1},[1]])");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->note, "note");
  EXPECT_EQ(s->points, (std::vector<Point>{{1, 2}}));
  EXPECT_EQ(s->origin, (Point{5, 6}));

  // A record that declares short_array may end early; the rest keep their defaults.
  const Case loose_cases[] = {
      {R"([])", true},
      {R"([7])", true},
      {R"([7,"h"])", true},
      {R"([7,"h",null,"slow",1.5])", true},
      {R"([7,"h",null,"slow",1.5,0])", false},
  };
  for (const auto &c : loose_cases)
    EXPECT_EQ(read_both<Loose>(c.text).has_value(), c.ok) << c.text;
  auto l = json::read<Loose>(R"([7,"h"])");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->id, 7);
  EXPECT_EQ(l->handle, "h");
  EXPECT_EQ(l->mode, Mode::Fast);
}

TEST(JsonRead, ObjectsOnlyRefusesTheArrayFormAtEveryLevel) {
  // The option bars the array form of records and unions, at the top level or nested. Lists remain
  // arrays, and extra is kept as it came, since neither is a record given by position.
  const json::Options objects{.objects_only = true};
  struct Case {
    std::string text;
    bool ok;
  };
  const Case sample_cases[] = {
      {minimal, true},
      {R"({"name":"n","count":1,"flag":true,"points":[{"x":1,"y":2}],"colour":"red",
           "origin":{"x":3,"y":4},"extra":[[1,2]]})",
       true},  // a kept value and a list of records stay arrays
      {R"(["n",null,1,true,[],"red",null,"none",{},null])", false},
      {R"({"name":"n","count":1,"flag":true,"points":[[1,2]],"colour":"red"})", false},
      {R"({"name":"n","count":1,"flag":true,"points":[],"colour":"red","origin":[1,2]})", false},
  };
  for (const auto &c : sample_cases) {
    EXPECT_EQ(read_both<Sample>(c.text, objects).has_value(), c.ok) << c.text;
    // Reading the same text again without the option shows that a refusal came from objects_only
    // and not from some other mistake in the text.
    EXPECT_TRUE(read_both<Sample>(c.text).has_value()) << c.text;  // the wire form takes all
  }
  const Case shape_cases[] = {
      {R"({"kind":"circle","centre":{"x":1,"y":2},"radius":3})", true},
      {R"({"kind":"circle","centre":[1,2],"radius":3})", false},
      {R"(["label","t",null])", false},
  };
  for (const auto &c : shape_cases) {
    EXPECT_EQ(read_both<Shape>(c.text, objects).has_value(), c.ok) << c.text;
    EXPECT_TRUE(read_both<Shape>(c.text).has_value()) << c.text;
  }
}

TEST(JsonRead, IntegersOnlyAsJsonIntegersInRange) {
  struct Case {
    const char *member;
    const char *value;
    bool ok;
  };
  // Pairs sit at the edges of the types: 127 fits a signed byte and 128 does not, and a value out
  // of range is refused, not wrapped or clamped. The spelling counts as well, so 1.0 and 1e3 fail
  // although they are whole numbers, while -0 is taken for an unsigned member. 01 and +1 are not
  // JSON at all.
  const Case cases[] = {
      {"i8", "-128", true},
      {"i8", "127", true},
      {"i8", "128", false},
      {"i8", "-129", false},
      {"u8", "0", true},
      {"u8", "255", true},
      {"u8", "256", false},
      {"u8", "-1", false},
      {"i16", "-32768", true},
      {"i16", "32768", false},
      {"u16", "65535", true},
      {"u16", "65536", false},
      {"i32", "-2147483648", true},
      {"i32", "2147483648", false},
      {"u32", "4294967295", true},
      {"u32", "4294967296", false},
      {"i64", "-9223372036854775808", true},
      {"i64", "9223372036854775807", true},
      {"i64", "9223372036854775808", false},
      {"i64", "-9223372036854775809", false},
      {"u64", "18446744073709551615", true},
      {"u64", "18446744073709551616", false},
      {"u64", "-1", false},
      {"u64", "-0", true},
      {"i32", "1.0", false},
      {"i32", "1e3", false},
      {"i32", "1E0", false},
      {"i32", "0.5", false},
      {"i32", "\"1\"", false},
      {"i32", "true", false},
      {"i32", "null", false},
      {"i32", "[1]", false},
      {"i32", "01", false},
      {"i32", "+1", false},
  };
  for (const auto &c : cases) {
    const std::string text = std::string(R"({")") + c.member + R"(":)" + c.value + "}";
    auto r = read_both<Ints>(text);
    EXPECT_EQ(r.has_value(), c.ok) << text;
    if (!r) {
      EXPECT_EQ(r.error(), Error::malformed("ints")) << text;
    }
  }
  auto r = json::read<Ints>(R"({"i64":-9223372036854775808,"u64":18446744073709551615,"u8":255})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->i64, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(r->u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r->u8, 255);

  // A double member takes every JSON number but none beyond the range of double.
  EXPECT_EQ(json::read<Loose>(R"({"score":1e3})")->score, 1000.0);
  EXPECT_EQ(json::read<Loose>(R"({"score":-2})")->score, -2.0);
  EXPECT_FALSE(json::read<Loose>(R"({"score":1e400})"));
}

TEST(JsonRead, NestingLimit) {
  // nested(127) is the object plus 126 arrays. The argument has to be at least 1, since the
  // subtraction is unsigned.
  auto nested = [](std::size_t levels) {
    // An undeclared member holding arrays, so that the whole text has `levels` levels.
    return R"({"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // The default limit is 127 and is itself allowed. max_depth moves it in the same way: with 10,
  // ten levels pass and eleven fail.
  EXPECT_TRUE(read_both<Loose>(nested(127)).has_value());
  EXPECT_FALSE(read_both<Loose>(nested(128)).has_value());
  EXPECT_TRUE(read_both<Loose>(nested(10), {.max_depth = 10}).has_value());
  EXPECT_FALSE(read_both<Loose>(nested(11), {.max_depth = 10}).has_value());

  // The value side applies the same limit to values built elsewhere.
  boost::json::value deep = boost::json::object();
  // Walks inwards through the single element of each array. The null placed there is the slot that
  // the next round replaces, and the pointer stays valid because no container grows after its
  // element's address is taken.
  boost::json::value *at = &deep.as_object()["x"];
  for (int i = 0; i < 127; ++i) {
    *at = boost::json::array{nullptr};
    at = &at->as_array()[0];
  }
  // The object and 127 arrays make 128 levels, one over the default limit, although no text was
  // parsed here.
  EXPECT_FALSE(json::read<Loose>(deep));
  EXPECT_TRUE(json::read<Loose>(deep, {.max_depth = 200}));
}

TEST(JsonRead, OnlyWhiteSpaceAfterTheValue) {
  struct Case {
    std::string after;
    bool ok;
  };
  // JSON white space is space, tab, line feed and carriage return, so form feed, vertical tab and
  // a no-break space are refused like any other character. The NUL case states its length because
  // a std::string built from the literal alone would stop at the NUL and be empty, which is an
  // accepted case.
  const Case cases[] = {
      {"", true},
      {" \t\r\n", true},
      {"\n\n", true},
      {"x", false},
      {" {}", false},
      {",", false},
      {std::string("\0", 1), false},
      {"\f", false},
      {"\v", false},
      {"\xc2\xa0", false},
      {"//", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(json::read<Loose>(" \t\n{}" + c.after).has_value(), c.ok) << '[' << c.after << ']';
    EXPECT_EQ(json::parse("{}" + c.after).has_value(), c.ok) << '[' << c.after << ']';
  }
  // White space alone holds no value and fails, even for a record in which nothing is required.
  EXPECT_FALSE(json::read<Loose>(""));
  EXPECT_FALSE(json::read<Loose>("   "));
}

TEST(JsonRead, TextMustBeValidUtf8) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The first text holds characters of two, three and four bytes. JSON can also spell the last of
  // them as two escapes, a surrogate pair, while half a pair has no UTF-8 form and is refused.
  // Keys and values that the record would ignore are held to the same rule.
  const Case cases[] = {
      {"{\"handle\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}", true},
      {"{\"handle\":\"\\ud83d\\ude00\"}", true},
      {"{\"handle\":\"\xff\"}", false},
      {"{\"handle\":\"\xc3\"}", false},          // cut short
      {"{\"handle\":\"\xc0\xaf\"}", false},      // over-long
      {"{\"handle\":\"\xed\xa0\x80\"}", false},  // a surrogate written out
      {"{\"handle\":\"\\ud800\"}", false},       // a lone surrogate escape
      {"{\"\xff\":1}", false},                   // in an undeclared key
      {"{\"x\":[\"\xfe\"]}", false},             // in a skipped value
  };
  for (const auto &c : cases)
    EXPECT_EQ(read_both<Loose>(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(json::read<Loose>("{\"handle\":\"\\ud83d\\ude00\"}")->handle, "\xf0\x9f\x98\x80");

  // A value built elsewhere with invalid UTF-8 is refused on the value side too.
  boost::json::value v = boost::json::object{{"handle", "\xff"}};
  EXPECT_FALSE(json::read<Loose>(v));
}

TEST(JsonRead, LongEscapedTextsArrivePutTogether) {
  // Long strings with escapes reach the reader in parts; the member gets all of them.
  std::string want;
  // Kept in step with want: each round adds 13 characters here and 6 bytes there, so handle takes
  // 39000 characters in the text and 18000 bytes once read.
  std::string escaped;
  for (int i = 0; i < 3000; ++i) {
    want += "a\"\\\n\xc3\xa9";
    escaped += "a\\\"\\\\\\n\\u00e9";
  }
  auto l = json::read<Loose>(R"({")" + std::string(20000, 'k') + R"(\n":1,"handle":")" + escaped +
                             R"(","avatar":"z"})");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->handle, want);
  // A short text straight after the long one shows that nothing of handle is carried over.
  EXPECT_EQ(l->avatar, "z");
}

TEST(JsonRead, Enums) {
  struct Case {
    std::string colour;
    bool ok;
  };
  // The object form takes exactly one member, a known name with a null value. No name, two names
  // or a value other than null are refused, and so is an array.
  const Case cases[] = {
      {R"("red")", true},        {R"("green")", true},
      {R"("Red")", false},       {R"("blue")", false},
      {R"("")", false},          {R"(0)", false},
      {R"(null)", false},        {R"({"green":null})", true},
      {R"({"green":1})", false}, {R"({"green":null,"red":null})", false},
      {R"({})", false},          {R"({"blue":null})", false},
      {R"(["green"])", false},
  };
  const std::string head = R"({"name":"n","count":1,"flag":true,"points":[],"colour":)";
  for (const auto &c : cases)
    EXPECT_EQ(read_both<Sample>(head + c.colour + "}").has_value(), c.ok) << c.colour;
  // Without the object form only the string is taken.
  EXPECT_TRUE(json::read<Loose>(R"({"mode":"slow"})"));
  EXPECT_FALSE(json::read<Loose>(R"({"mode":{"slow":null}})"));
  // The enum's description has no what text, so a read at the top level passes one in the options
  // for the error to carry.
  EXPECT_EQ(json::read<Colour>(R"({"green":null})", {.what = "colour"}).value(), Colour::Green);
  EXPECT_EQ(json::read<Colour>(R"("x")", {.what = "colour"}).error(), Error::malformed("colour"));
}

TEST(JsonRead, TaggedUnions) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The tag picks the alternative and may stand anywhere in an object, even after the members that
  // depend on it. In the array form it comes first and all the alternative's members must follow,
  // which is why ["label","t"] fails although an object may leave font out.
  const Case cases[] = {
      {R"({"kind":"circle","centre":{"x":1,"y":2},"radius":3})", true},
      {R"({"centre":{"x":1,"y":2},"radius":3,"kind":"circle"})", true},  // tag last
      {R"({"text":"t","kind":"label","other":[1]})", true},
      {R"(["circle",[1,2],3])", true},
      {R"(["label","t",null])", true},
      {R"(["label","t"])", false},  // every member in the array form
      {R"(["label","t",null,1])", false},
      {R"(["square"])", false},
      {R"([])", false},
      {R"([1,"t",null])", false},
      {R"({"text":"t"})", false},                 // no tag
      {R"({"kind":"Label","text":"t"})", false},  // case matters
      {R"({"kind":1,"text":"t"})", false},
      {R"({"kind":"label","kind":"label","text":"t"})", false},
      {R"({"kind":"label","text":"t","text":"t"})", false},
      {R"({"kind":"circle","text":"t"})", false},  // members of the other alternative
      {R"("label")", false},
  };
  for (const auto &c : cases) {
    auto s = read_both<Shape>(c.text);
    EXPECT_EQ(s.has_value(), c.ok) << c.text;
    if (!s) {
      EXPECT_EQ(s.error(), Error::malformed("shape"));
    }
  }
  EXPECT_EQ(json::read<Shape>(R"({"radius":3,"centre":[1,2],"kind":"circle"})").value(),
            Shape(Circle{{1, 2}, 3}));
  EXPECT_EQ(json::read<Shape>(R"(["label","t","f"])").value(), Shape(Label{"t", "f"}));
  // Unions nest in lists and records like any other member.
  auto list = json::read<std::vector<Shape>>(R"([["label","a",null],{"kind":"label","text":"b"}])");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 2u);
}

TEST(JsonRead, FailuresCarryTheFixedWhatText) {
  EXPECT_EQ(json::read<Sample>("{").error(), Error::malformed("sample"));
  // The fault lies in the nested point, yet the error names the outermost type being read.
  EXPECT_EQ(json::read<Sample>(R"({"name":"n","origin":{"x":"1"}})").error(),
            Error::malformed("sample"));
  EXPECT_EQ(json::read<Point>("[1]").error(), Error::malformed("point"));
  // A what text in the options wins over the record's own. A list has no record description to
  // take one from, so the next read passes one too.
  EXPECT_EQ(json::read<Point>("[1]", {.what = "spot"}).error(), Error::malformed("spot"));
  EXPECT_EQ(json::read<std::vector<Point>>("null", {.what = "points"}).error(),
            Error::malformed("points"));
  EXPECT_EQ(json::parse("{]").error(), Error::malformed("JSON"));
  EXPECT_EQ(json::read<Point>("[1]").error().to_string(), "malformed point");
  // Not an object or array where a record is expected.
  for (const char *text : {"null", "1", "\"x\"", "true"})
    EXPECT_FALSE(json::read<Point>(text)) << text;
}

TEST(JsonRead, ValueSideTakesMembersOfParsedValues) {
  auto doc = json::parse(R"({"kind":"server","info":{"id":5,"handle":"h","x":{"y":[]}}})");
  ASSERT_TRUE(doc.has_value());
  // Indexing a non-const Boost.JSON object inserts a null under a missing key, so a misspelt name
  // here would show up as a refused null and not as a lookup error.
  auto loose = json::read<Loose>(doc->as_object()["info"]);
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->id, 5);
  EXPECT_EQ(loose->handle, "h");
  EXPECT_EQ(json::read<Loose>(doc->as_object()["kind"]).error(), Error::malformed("loose"));
  // A value kept as parsed inside a record reads later by the same rules.
  auto s = json::read<Sample>(R"({"name":"n","count":1,"flag":true,"points":[],"colour":"red",
                                     "extra":{"kind":"label","text":"t","font":null}})");
  ASSERT_TRUE(s.has_value());
  // Sample keeps extra without looking at its tag. The union's rules apply at this second read,
  // where the null font becomes an empty optional.
  EXPECT_EQ(json::read<Shape>(s->extra).value(), Shape(Label{"t", std::nullopt}));
}

TEST(JsonWrite, CompactInDeclarationOrder) {
  Sample s;
  s.name = "n";
  s.count = 7;
  s.points = {{1, -2}};
  s.colour = Colour::Green;
  s.counts = {{"b", 2}, {"a", -1}};
  s.extra = boost::json::object{{"z", 1}};
  // An absent optional is left out, unless its field writes null.
  EXPECT_EQ(json::write(s),
            R"({"name":"n","count":7,"flag":false,"points":[{"x":1,"y":-2}],)"
            R"("colour":"green","origin":null,"label":"none","counts":{"a":-1,"b":2},)"
            R"("extra":{"z":1}})");
  s.note = "q";
  s.origin = Point{3, 4};
  EXPECT_EQ(json::write(s),
            R"({"name":"n","note":"q","count":7,"flag":false,"points":[{"x":1,"y":-2}],)"
            R"("colour":"green","origin":{"x":3,"y":4},"label":"none","counts":{"a":-1,"b":2},)"
            R"("extra":{"z":1}})");
  EXPECT_EQ(json::write(Shape(Label{"t", std::nullopt})), R"({"kind":"label","text":"t"})");
  EXPECT_EQ(json::write(Shape(Circle{{1, 2}, 3})),
            R"({"kind":"circle","centre":{"x":1,"y":2},"radius":3})");
  Ints ints;
  ints.i64 = std::numeric_limits<std::int64_t>::min();
  // The largest unsigned value has no exact double, so the digits below come out right only if it
  // is written as an integer.
  ints.u64 = std::numeric_limits<std::uint64_t>::max();
  ints.i8 = -1;
  EXPECT_EQ(json::write(ints), R"({"i8":-1,"u8":0,"i16":0,"u16":0,"i32":0,"u32":0,)"
                               R"("i64":-9223372036854775808,"u64":18446744073709551615})");
}

TEST(JsonWrite, StringsEscapedLikeTheLibrarySerializer) {
  // Holds all 256 byte values. The counter is an int because an unsigned char would wrap before
  // reaching 256 and the loop would not end.
  std::string every;
  for (int c = 0; c < 256; ++c)
    every.push_back(static_cast<char>(c));
  const std::string cases[] = {
      "", "plain", "q\"b\\s/", "\b\f\n\r\t\x01\x1f\x7f", "\xc3\xa9\xf0\x9f\x98\x80", every};
  for (const auto &text : cases) {
    Label l{text, std::nullopt};
    const std::string ours = json::write(l);
    // With font empty the record has one member, so the text around the library's quoted string is
    // fixed: the second case gives {"text":"plain"}.
    EXPECT_EQ(ours, R"({"text":)" + boost::json::serialize(boost::json::string(text)) + "}");
    // The bytes from 0x80 up, in plain counting order, are not valid UTF-8. The writer still has
    // to match the library on them, but the reader refuses such text, so this case is not read
    // back.
    if (text != every) {
      EXPECT_EQ(json::read<Label>(ours).value(), l);  // and reads back
    }
  }
}

TEST(JsonWrite, RoundTrips) {
  // The input mixes the array and object forms of records while the writer gives objects, so the
  // test compares values and not texts.
  auto s =
      json::read<Sample>(R"({"extra":[1,{"a":null}],"counts":{"k":3},"label":"L","origin":[1,2],
        "colour":"green","points":[[1,2]],"flag":true,"count":9,"note":"x","name":"\u0001"})");
  ASSERT_TRUE(s.has_value());
  auto again = json::read<Sample>(json::write(*s));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *s);
  // None of the five members is at its default, so one lost on the way would show. 0.25 is exact
  // in binary, which leaves no rounding to allow for.
  Loose l{-5, "h", "a", Mode::Slow, 0.25};
  EXPECT_EQ(json::read<Loose>(json::write(l)).value(), l);
}

}  // namespace
