// The request path against the fake server next to bare libcurl, and the first-load reader next
// to a plain DOM parse of the same bytes.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/session/bootstrap.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/proto/json.hpp"
#include "dwen/testing/fake_server.hpp"
#include "ratio.hpp"

namespace {

namespace api = dwen::core::api;
using dwen::testing::FakeServer;
using dwen::testing::Scripted;

// Times a GET and a POST, each once through the client's coroutines and once through a single
// libcurl easy handle, then reads one first-load text with two JSON readers. The request
// benchmarks share one fake server, set up at the first call of server(), and the bare side takes
// its headers and bounds from the client's own defaults. Each pair ends in a DWEN_RATIO that finds
// both results by their registered names, so `gets` must stay 1000 as long as those strings say
// iterations:1000.
constexpr int gets = 1000;

// Both statics are set up at the first call, in this order, so the routes are in place before a
// caller gets the address.
FakeServer &server() {
  static FakeServer instance;
  static const bool routed = [] {
    // The reply has to carry `servers`: both GET benchmarks count a list without it as a failure.
    instance.route("GET", "/api/v1/me/servers", Scripted::json(200, R"({"servers":"c2VhbGVk"})"));
    instance.route("POST", "/api/v1/conversations/7/read", Scripted::json(200, "{}"));
    return true;
  }();
  (void)routed;
  return instance;
}

// One coroutine holds the whole loop, so a single io.run() covers all the requests, and each one
// ends before the next begins.
void BM_ApiGet(benchmark::State &state) {
  boost::asio::io_context io;
  const auto ctx = api::connect(server().url(), std::string("bench-token"));
  bool failed = false;
  // The coroutine reaches its captures through the lambda object, so the lambda is a named local
  // that lives until io.run() has returned.
  auto job = [&]() -> boost::asio::awaitable<void> {
    for (auto _ : state) {
      auto list = co_await api::get<dwen::core::records::List>(ctx, "/api/v1/me/servers");
      if (!list || !list->servers) {
        // Only noted here and reported once after the loop; the remaining iterations still run.
        failed = true;
      }
      benchmark::DoNotOptimize(list);
    }
  };
  // Stopping the loop makes io.run() return when the job ends, even if something else still has
  // work on io.
  boost::asio::co_spawn(io, job(), [&](std::exception_ptr) { io.stop(); });
  io.run();
  if (failed) {
    state.SkipWithError("a request failed");
  }
}
// Wall time, since a request is partly waiting, which this thread's CPU time would leave out. The
// fixed count and the clock become part of the name.
BENCHMARK(BM_ApiGet)->Iterations(gets)->UseRealTime();

// libcurl may hand over one body in several pieces, so each is appended. Returning any number
// other than the bytes given would make it abort the transfer.
std::size_t collect(char *data, std::size_t size, std::size_t count, void *out) {
  static_cast<std::string *>(out)->append(data, size * count);
  return size * count;
}

// One easy handle set up once as the client sets up its requests: the header lines api::get
// sends (User-Agent, Accept, the token, the default Accept-Language) and the extra ones given,
// the same bounds (the JSON pace and deadline, TCP keep-alive) and, as the client does for a
// loopback address, no proxy. The reply goes into `out`.
struct BareEasy {
  CURL *easy = curl_easy_init();
  curl_slist *headers = nullptr;

  // `out` is kept by address and must outlive this object; both callers declare it first. Nothing
  // here empties it between transfers.
  BareEasy(const std::string &path, const std::vector<std::string> &extra, std::string &out) {
    std::vector<std::string> lines{"User-Agent: " + api::user_agent(), "Accept: application/json",
                                   "Authorization: Bearer bench-token"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    const api::ClientBuilder defaults = api::client_builder();
    for (const auto &[name, value] : defaults.default_headers()) {
      lines.push_back(name + ": " + value);
    }
    // curl_slist_append copies the text, so `lines` can go when the constructor ends.
    // CURLOPT_HTTPHEADER does not copy the list, which is why it stays a member until the
    // destructor.
    for (const auto &line : lines) {
      headers = curl_slist_append(headers, line.c_str());
    }
    const api::Limits limits;
    url = server().url() + path;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    // curl_easy_setopt is variadic and reads these as long, hence the casts. count() drops the
    // unit: libcurl takes the low-speed time in seconds and the total time-out in milliseconds.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, long(limits.min_rate));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(limits.rate_window.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(limits.json_deadline.count()));
  }
  ~BareEasy() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
  }
  // A copy would free the same handle and header list a second time.
  BareEasy(const BareEasy &) = delete;
  BareEasy &operator=(const BareEasy &) = delete;

 private:
  std::string url;
};

// The floor: the same request with bare libcurl, so that the server and libcurl do the same
// work on both sides (no proxy looked up in the environment); the connection is reused on
// both. The body is read as the same record by the same reader.
void BM_CurlEasyGet(benchmark::State &state) {
  std::string body;
  BareEasy bare("/api/v1/me/servers", {}, body);
  CURL *easy = bare.easy;
  for (auto _ : state) {
    // collect only appends, so the last reply has to go first; the capacity stays for the next
    // one.
    body.clear();
    if (curl_easy_perform(easy) != CURLE_OK) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("a request failed");
      break;
    }
    auto list = dwen::proto::json::read<dwen::core::records::List>(body);
    if (!list || !list->servers) {
      state.SkipWithError("a reply did not read");
      break;
    }
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_CurlEasyGet)->Iterations(gets)->UseRealTime();

// 0.8 is the floor's time over the client's: if bare libcurl takes 100 µs, api::get may take up to
// 125 µs.
DWEN_RATIO("api::get vs bare libcurl", "BM_ApiGet/iterations:1000/real_time",
           "BM_CurlEasyGet/iterations:1000/real_time", 0.8);

// A request that changes something goes out once: libcurl is kept from sending it again by
// itself. That check must cost a small POST nothing next to the same POST with bare libcurl.
const std::string read_mark = R"({"message_id":42})";

void BM_ApiPost(benchmark::State &state) {
  boost::asio::io_context io;
  const auto ctx = api::connect(server().url(), std::string("bench-token"));
  bool failed = false;
  // Parsed once, outside the timed loop. The bare POST sends the same text as it stands, 17 bytes.
  const boost::json::value body = boost::json::parse(read_mark);
  auto job = [&]() -> boost::asio::awaitable<void> {
    for (auto _ : state) {
      auto sent =
          co_await api::send_checked(ctx, api::Method::Post, "/api/v1/conversations/7/read", body);
      failed = failed || !sent;
    }
  };
  boost::asio::co_spawn(io, job(), [&](std::exception_ptr) { io.stop(); });
  io.run();
  if (failed) {
    state.SkipWithError("a request failed");
  }
}
BENCHMARK(BM_ApiPost)->Iterations(gets)->UseRealTime();

// The floor, as for the GET, with the body and the lines a JSON body adds.
void BM_CurlEasyPost(benchmark::State &state) {
  std::string reply;
  // `Expect:` with nothing after the colon makes libcurl leave that header out, so it does not
  // wait for a 100 Continue.
  BareEasy bare("/api/v1/conversations/7/read", {"Content-Type: application/json", "Expect:"},
                reply);
  CURL *easy = bare.easy;
  // libcurl keeps this pointer without copying the body, so the text must live through every
  // transfer; read_mark lasts as long as the program. Setting it also turns the request into a
  // POST.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, read_mark.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(read_mark.size()));
  for (auto _ : state) {
    reply.clear();
    long status = 0;
    // By default libcurl returns CURLE_OK whatever the HTTP status, so the status is asked for
    // separately.
    if (curl_easy_perform(easy) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      state.SkipWithError("a request failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_CurlEasyPost)->Iterations(gets)->UseRealTime();

DWEN_RATIO("api POST vs bare libcurl", "BM_ApiPost/iterations:1000/real_time",
           "BM_CurlEasyPost/iterations:1000/real_time", 0.8);

// A first load of 500 people and 200 conversations.
const std::string &bootstrap_text() {
  static const std::string text = [] {
    boost::json::array users;
    for (int i = 0; i < 500; ++i) {
      const std::string n = std::to_string(i);
      // Ids run from 0 to 499, and the member and active lists below stay within them. Person 0 is
      // the only admin and also serves as `me`.
      users.push_back(boost::json::object{
          {"id", i},
          {"handle", "person" + n},
          {"name", "Person Number " + n},
          {"display_name", "Person " + n},
          {"title", "Engineer"},
          {"is_admin", i == 0},
          {"is_active", true},
          {"avatar_url", "/files/avatar-" + n},
          {"status", boost::json::object{{"emoji", "🌴"}, {"text", "Away until Monday"}}},
          {"away", false},
          {"timezone", "Europe/Lisbon"},
          {"public_key", std::string(122, 'k')},
          {"signing_key", std::string(122, 's')},
          {"keys_version", 3},
          {"account", "acct-" + n}});
    }
    boost::json::array conversations;
    for (int i = 0; i < 200; ++i) {
      boost::json::array members;
      for (int m = 0; m < 20; ++m) {
        // Twenty different people, wrapping at 500: conversation 71 starts at 71 * 7 = 497 and
        // gets 497, 498, 499 and then 0 to 16.
        members.push_back((i * 7 + m) % 500);
      }
      conversations.push_back(
          boost::json::object{{"id", 1000 + i},
                              {"kind", i % 3 == 0 ? "dm" : "channel"},
                              {"name", "conversation-" + std::to_string(i)},
                              {"topic", "What this conversation is about"},
                              {"is_default", i == 0},
                              {"archived", false},
                              {"last_message_id", 50000 + i},
                              {"last_message_at", "2026-01-01T12:00:00.000000Z"},
                              {"member_count", 20},
                              {"member_ids", members},
                              {"unread", i % 5},
                              {"mentions", i % 2},
                              {"membership", boost::json::object{{"role", "member"},
                                                                 {"last_read_id", 49000 + i},
                                                                 {"notify", "default"}}},
                              {"current_epoch", 4},
                              {"needs_rotation", false}});
    }
    boost::json::array active;
    for (int i = 0; i < 100; ++i) {
      // 0, 3, 6 and so on up to 297.
      active.push_back(i * 3);
    }
    return boost::json::serialize(boost::json::object{
        {"server", boost::json::object{{"name", "Bench"}, {"id", "srv"}, {"registration", "open"}}},
        {"me", users[0]},
        {"users", users},
        {"conversations", conversations},
        {"presence", boost::json::object{{"active", active}}},
        {"saved_ids", boost::json::array{1, 2, 3}},
        {"thread_unreads", boost::json::object{{"5000", 2}, {"5001", 1}}},
        {"limits", boost::json::object{{"max_upload", 26214400}}}});
  }();
  return text;
}

void BM_ReadBootstrap(benchmark::State &state) {
  const auto &text = bootstrap_text();
  for (auto _ : state) {
    auto bootstrap = dwen::core::session::read_bootstrap(text);
    // 500 is the number of people bootstrap_text() writes; the two must change together.
    if (!bootstrap || bootstrap->users.size() != 500) {
      state.SkipWithError("the bootstrap did not read");
      break;
    }
    benchmark::DoNotOptimize(bootstrap);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadBootstrap);

// Builds the whole tree and frees it again in each iteration, without looking at a field.
void BM_JsonDomParse(benchmark::State &state) {
  const auto &text = bootstrap_text();
  for (auto _ : state) {
    auto value = boost::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonDomParse);

// 0.5 allows the reader twice the time of the DOM parse. The names have no suffix because neither
// benchmark fixes its count or asks for real time.
DWEN_RATIO("bootstrap read vs Boost.JSON DOM parse", "BM_ReadBootstrap", "BM_JsonDomParse", 0.5);

}  // namespace
