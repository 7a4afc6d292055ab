// A fake Connect over HTTPS on 127.0.0.1, under a test CA: each request goes to a handler that
// answers with a status and a body; every request is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dwen/proto/admit.hpp"
#include "dwen/testing/quic_peer.hpp"

namespace dwen::testing {

struct HttpExchange {
  std::string method;
  std::string target;
  std::string body;
};

struct HttpAnswer {
  int status = 200;
  std::string body;
  // The reply promises more body than it sends, then the connection closes: the head arrives
  // whole and the body cannot be read.
  bool cut_body = false;
};

class FakeConnect {
 public:
  using Handler = std::function<HttpAnswer(const HttpExchange &)>;
  // `port` 0 takes a free one.
  FakeConnect(const CertAuthority &ca, Handler handler, std::uint16_t port = 0);
  ~FakeConnect();
  FakeConnect(const FakeConnect &) = delete;
  FakeConnect &operator=(const FakeConnect &) = delete;

  // "127.0.0.1:{port}", the Connect host.
  std::string host() const;
  std::vector<HttpExchange> requests() const;
  void set_handler(Handler handler);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The sealed admission answer, as a Connect relays it from the server whose private key is
// `server`: {"iv":…,"ct":…} for the request body the client sent.
std::string seal_admission_answer(const TestCert &server, const std::string &request_json,
                                  const proto::admit::Answer &answer);

}  // namespace dwen::testing
