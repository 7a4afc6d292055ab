// GETs through a loopback tunnel (local TCP, the bridge, one QUIC stream, the server's peer, TCP
// to the server) against the same GETs straight to the server over loopback TCP, with the same
// HTTP client. And a message posted the way the composer posts it (sealed for the conversation,
// then POSTed) by a person signed in through the demo's Connect and tunnel, against the same
// person posting to the same demo server over plain HTTP.
#include <cstdio>
#include <filesystem>
#include <future>
#include <chrono>
#include <map>
#include <string_view>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/reach/tunnels.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/testing/fake_connect.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/demo_connect.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/quic_peer.hpp"
#include "dwen/testing/run.hpp"
#include "ratio.hpp"

namespace {

namespace asio = boost::asio;
namespace api = dwen::core::api;
namespace reach = dwen::core::reach;

struct World {
  dwen::testing::CertAuthority ca;
  dwen::testing::FakeServer server;
  dwen::testing::TestCert key = dwen::testing::self_signed();
  std::unique_ptr<dwen::testing::QuicPeer> peer;
  std::unique_ptr<dwen::testing::FakeConnect> connect;
  api::ApiCtx direct;
  api::ApiCtx tunnel;

  World() {
    const auto dir = std::filesystem::temp_directory_path() / "dwen-tunnel-bench";
    std::filesystem::create_directories(dir);
    setenv("DWEN_CONNECT_ROOTS", ca.write_pem_file(dir.string()).c_str(), 1);
    server.route("GET", "/small",
                 dwen::testing::Scripted{200, std::string(1024, 's'), {}, {}, {}, {}, false});
    server.route("GET", "/big",
                 dwen::testing::Scripted{200, std::string(8u << 20, 'b'), {}, {}, {}, {}, false});
    peer = std::make_unique<dwen::testing::QuicPeer>(key, "dwen/1",
                                                     dwen::testing::forward_handler(server.port()));
    connect = std::make_unique<dwen::testing::FakeConnect>(
        ca, [this](const dwen::testing::HttpExchange &ex) {
          dwen::proto::admit::Answer answer{
              {dwen::proto::admit::Route::Quic{peer->address()}}, 0, std::nullopt};
          return dwen::testing::HttpAnswer{
              200, dwen::testing::seal_admission_answer(key, ex.body, answer)};
        });
    reach::Via via;
    via.connect = connect->host();
    via.id = dwen::proto::codec::key_id(key.spki_der);
    via.key = key.key_text;
    via.name = "Bench";
    if (!reach::open_tunnel(via)) {
      std::abort();
    }
    direct = api::connect(server.url(), std::nullopt);
    tunnel = api::connect(reach::server_address(via), std::nullopt);
  }
};

// The seeded demo server behind its Connect, and Ada signed in twice: through the tunnel (the
// address the Connect gives) and straight at the server's loopback port.
struct PostWorld {
  dwen::testing::Runner run;
  dwen::testing::DemoConnect connect{{}};
  dwen::testing::DemoSeed seed;
  dwen::testing::DemoPerson direct;
  dwen::testing::DemoPerson tunnel;

  PostWorld() {
    const auto dir = std::filesystem::temp_directory_path() / "dwen-tunnel-bench-post";
    std::filesystem::create_directories(dir);
    setenv("DWEN_CONNECT_ROOTS", connect.write_roots(dir.string()).c_str(), 1);
    seed = dwen::testing::seed_demo(connect.server(), run);
    reach::Via via;
    via.connect = connect.host();
    via.id = connect.server_id();
    via.key = connect.server_key();
    via.name = "Dwen Demo";
    if (!reach::open_tunnel(via)) {
      std::abort();
    }
    direct = dwen::testing::sign_in_demo(run, connect.server().url(), "ada@example.com");
    tunnel = dwen::testing::sign_in_demo(run, connect.server_address(), "ada@example.com");
  }
};

PostWorld &post_world() {
  static auto *w = new PostWorld();
  return *w;
}

World &world() {
  static auto *w = new World();
  return *w;
}

// The API client's engine stays on the executor of its first request: one io_context, run by
// one thread for the whole program.
asio::io_context &client_io() {
  static auto *io = [] {
    auto *context = new asio::io_context();
    auto *guard =
        new asio::executor_work_guard<asio::io_context::executor_type>(context->get_executor());
    (void)guard;
    std::thread([context] { context->run(); }).detach();
    return context;
  }();
  return *io;
}

std::size_t get(const api::ApiCtx &ctx, const std::string &path) {
  std::promise<std::size_t> done;
  asio::co_spawn(client_io(), api::get_bytes(ctx, path),
                 [&](std::exception_ptr e, api::Result<std::string> body) {
                   if (e || !body) {
                     std::fprintf(stderr, "request failed: %s\n",
                                  body ? "exception" : body.error().message.c_str());
                     std::abort();
                   }
                   done.set_value(body->size());
                 });
  return done.get_future().get();
}

// The mean time of one small GET each way, printed as the added latency when the program ends.
struct SmallLatency {
  double tunnel_us = 0;
  double direct_us = 0;
  ~SmallLatency() {
    if (tunnel_us > 0 && direct_us > 0) {
      std::printf(
          "added latency per small request through the tunnel: %.1f us (%.1f us against %.1f us)\n",
          tunnel_us - direct_us, tunnel_us, direct_us);
    }
  }
};
SmallLatency small_latency;

void run(benchmark::State &state, bool through_tunnel, const char *path) {
  auto &w = world();
  const auto &ctx = through_tunnel ? w.tunnel : w.direct;
  get(ctx, path);  // the link is made outside the measurement
  std::size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bytes += get(ctx, path);
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  if (std::string_view(path) == "/small" && state.iterations() > 0) {
    (through_tunnel ? small_latency.tunnel_us : small_latency.direct_us) =
        spent.count() / static_cast<double>(state.iterations());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_TunnelSmall(benchmark::State &state) {
  run(state, true, "/small");
}
void BM_DirectSmall(benchmark::State &state) {
  run(state, false, "/small");
}
void BM_TunnelBig(benchmark::State &state) {
  run(state, true, "/big");
}
void BM_DirectBig(benchmark::State &state) {
  run(state, false, "/big");
}

void post(benchmark::State &state, bool through_tunnel) {
  auto &w = post_world();
  const auto &person = through_tunnel ? w.tunnel : w.direct;
  auto send = [&] {
    auto sent = w.run(dwen::core::conversation::send_message(person.ctx, person.keys,
                                                             w.seed.general, std::nullopt, false,
                                                             "Posted for the benchmark", {}, {}));
    if (!sent) {
      std::fprintf(stderr, "post failed: %s\n", sent.error().message.c_str());
      std::abort();
    }
  };
  send();  // the link and the conversation's key are ready before the measurement
  for (auto _ : state) {
    send();
  }
}

void BM_TunnelPost(benchmark::State &state) {
  post(state, true);
}
void BM_DirectPost(benchmark::State &state) {
  post(state, false);
}

BENCHMARK(BM_DirectSmall)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TunnelSmall)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectBig)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TunnelBig)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectPost)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TunnelPost)->UseRealTime()->Unit(benchmark::kMicrosecond);

DWEN_RATIO("tunnel 8 MiB GET throughput vs direct TCP", "BM_TunnelBig/real_time",
           "BM_DirectBig/real_time", 0.5);
DWEN_RATIO("tunnel message post vs plain HTTP", "BM_TunnelPost/real_time",
           "BM_DirectPost/real_time", 0.5);
DWEN_RATIO("tunnel 1 KiB GET vs direct TCP", "BM_TunnelSmall/real_time", "BM_DirectSmall/real_time",
           0.5);

}  // namespace
