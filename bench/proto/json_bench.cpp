// Strict reading of a 2 KiB record against Boost.JSON's DOM parse of the same bytes.

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dwen/proto/json.hpp"
#include "ratio.hpp"

namespace {

namespace json = dwen::proto::json;

// The innermost of three nested levels, so that the read has to go from a record into an array of
// members and from each member into an object.
struct BenchStatus {
  std::string emoji;
  std::string text;
  std::optional<std::string> expires_at;
};

struct BenchMember {
  std::int64_t id = 0;
  std::string handle;
  std::string display_name;
  bool is_admin = false;
  std::optional<std::string> avatar_url;
  BenchStatus status;
};

// Mixes signed and unsigned integers of two widths, booleans, optional texts and arrays of
// numbers, texts and objects, so the time covers more than one kind of value.
struct BenchRecord {
  std::int64_t id = 0;
  std::string name;
  std::string topic;
  std::optional<std::string> icon_url;
  std::uint64_t epoch = 0;
  bool archived = false;
  std::uint32_t unread = 0;
  std::vector<std::int64_t> pinned;
  std::vector<std::string> tags;
  std::vector<BenchMember> members;
  std::optional<std::string> notify;
};

}  // namespace

// The specialisations stand outside the unnamed namespace, since a template must be specialised in
// a namespace that encloses it. Each has to come before the first use that would instantiate it,
// here the read of BenchRecord. A field ties a JSON key to a member pointer, and a tuple holds
// them because their types differ.
template <> struct json::Record<BenchStatus> {
  static constexpr std::string_view what = "status";
  static constexpr auto fields = std::tuple{
      json::field("emoji", &BenchStatus::emoji, json::defaulted),
      json::field("text", &BenchStatus::text, json::defaulted),
      json::field("expires_at", &BenchStatus::expires_at),
  };
};
template <> struct json::Record<BenchMember> {
  static constexpr std::string_view what = "member";
  static constexpr auto fields = std::tuple{
      json::field("id", &BenchMember::id),
      json::field("handle", &BenchMember::handle),
      json::field("display_name", &BenchMember::display_name),
      json::field("is_admin", &BenchMember::is_admin),
      json::field("avatar_url", &BenchMember::avatar_url),
      json::field("status", &BenchMember::status, json::defaulted),
  };
};
// The keys here and in the two records above are the ones record_text writes, and the text carries
// every one of them. A field added or renamed on one side needs the same change on the other.
template <> struct json::Record<BenchRecord> {
  static constexpr std::string_view what = "conversation";
  static constexpr auto fields = std::tuple{
      json::field("id", &BenchRecord::id),         json::field("name", &BenchRecord::name),
      json::field("topic", &BenchRecord::topic),   json::field("icon_url", &BenchRecord::icon_url),
      json::field("epoch", &BenchRecord::epoch),   json::field("archived", &BenchRecord::archived),
      json::field("unread", &BenchRecord::unread), json::field("pinned", &BenchRecord::pinned),
      json::field("tags", &BenchRecord::tags),     json::field("members", &BenchRecord::members),
      json::field("notify", &BenchRecord::notify),
  };
};

namespace {

// About 2 KiB: a conversation with a dozen members, texts with and without escapes.
const std::string &record_text() {
  // Built once by the lambda on the first call; both benchmarks call it before their loops, so
  // building the text is not timed.
  static const std::string text = [] {
    // In raw strings the backslashes reach the JSON as they stand, so the topic holds real escapes
    // that a reader has to decode.
    std::string t =
        R"({"id":90210,"name":"general-discussion","topic":"Everything about the \"launch\"\nand more",)"
        R"("icon_url":"/media/icons/general.png","epoch":17,"archived":false,"unread":3,)"
        R"("pinned":[101,202,303,404],"tags":["team","launch","q3"],"members":[)";
    for (int i = 0; i < 12; ++i) {
      // A comma goes before every member except the first, as JSON allows none after the last.
      if (i)
        t += ',';
      // Values alternate to vary the paths taken: members 0, 3, 6 and 9 are admins, odd ones have
      // an avatar and even ones null. Member 3 gets id 1003, is_admin true and "/media/a/3.png".
      // The emoji is written as a surrogate pair, two escapes that decode to one character of four
      // UTF-8 bytes.
      t += R"({"id":)" + std::to_string(1000 + i) + R"(,"handle":"person)" + std::to_string(i) +
           R"(","display_name":"Person Number )" + std::to_string(i) + R"(","is_admin":)" +
           (i % 3 == 0 ? "true" : "false") + R"(,"avatar_url":)" +
           (i % 2 ? R"("/media/a/)" + std::to_string(i) + R"(.png")" : std::string("null")) +
           R"(,"status":{"emoji":"\ud83c\udf34","text":"on holiday","expires_at":null}})";
    }
    t += R"(],"notify":"mentions"})";
    return t;
  }();
  return text;
}

void BM_JsonStrictRead(benchmark::State &state) {
  const std::string &text = record_text();
  for (auto _ : state) {
    auto r = json::read<BenchRecord>(text);
    // Reports a failed read as an error of the benchmark, so that it does not pass for a quick
    // one.
    if (!r)
      state.SkipWithError("the record did not read");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonStrictRead);

void BM_JsonDomParse(benchmark::State &state) {
  const std::string &text = record_text();
  for (auto _ : state) {
    // Builds a generic value with no knowledge of the fields. This overload throws on bad input,
    // so there is no result to check.
    auto v = boost::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonDomParse);

}  // namespace

// The DOM parse's time over the strict read's must be at least 0.9: if the parse takes 9 µs, the
// read may take 10 µs, although it also fills typed members.
DWEN_RATIO("json strict read of a 2 KiB record vs DOM parse", "BM_JsonStrictRead",
           "BM_JsonDomParse", 0.9);
