#include "dwen/testing/fake_connect.hpp"

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "dwen/proto/codec.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// The io_context is declared first, so it is destroyed last, after the acceptor that is bound to
// it.
struct FakeConnect::State {
  asio::io_context io;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  mutable std::mutex mutex;
  Handler handler;
  std::vector<HttpExchange> log;
  std::thread thread;
};

namespace {

// The handlers hold the state by plain pointer: they are destroyed with its io_context, and the
// thread that runs them is joined before the state goes.
void serve(FakeConnect::State *s) {
  s->acceptor.async_accept([s](boost::system::error_code ec, tcp::socket socket) {
    if (ec) {
      return;
    }
    // The next accept is armed before this handshake starts, so a slow client does not hold up
    // others. An accept error, such as the one from closing the acceptor, ends the chain.
    serve(s);
    auto stream = std::make_shared<beast::ssl_stream<tcp::socket>>(std::move(socket), s->ssl);
    stream->async_handshake(asio::ssl::stream_base::server, [s, stream](
                                                                boost::system::error_code hec) {
      if (hec) {
        return;
      }
      // The buffer and request must outlive the asynchronous read, so its completion handler
      // shares ownership of them.
      auto buffer = std::make_shared<beast::flat_buffer>();
      auto req = std::make_shared<http::request<http::string_body>>();
      http::async_read(
          *stream, *buffer, *req,
          [s, stream, buffer, req](boost::system::error_code rec, std::size_t) {
            if (rec) {
              return;
            }
            HttpExchange ex{std::string(req->method_string()), std::string(req->target()),
                            req->body()};
            FakeConnect::Handler handler;
            {
              std::lock_guard lock(s->mutex);
              s->log.push_back(ex);
              // The handler is copied under the lock and called after it is released, so it may
              // itself call requests() or set_handler() without deadlock.
              handler = s->handler;
            }
            HttpAnswer answer = handler ? handler(ex) : HttpAnswer{404, ""};
            if (answer.cut_body) {
              // The header promises 1000 bytes more than are sent: a 20-byte body is announced as
              // 1020. The client then meets the end of the connection in mid-body.
              auto raw = std::make_shared<std::string>(
                  "HTTP/1.1 " + std::to_string(answer.status) +
                  " X\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(answer.body.size() + 1000) + "\r\nConnection: close\r\n\r\n" +
                  answer.body);
              asio::async_write(*stream, asio::buffer(*raw),
                                [stream, raw](boost::system::error_code, std::size_t) {
                                  stream->async_shutdown([stream](boost::system::error_code) {
                                    boost::system::error_code ignored;
                                    stream->next_layer().close(ignored);
                                  });
                                });
              return;
            }
            auto res = std::make_shared<http::response<http::string_body>>(
                static_cast<http::status>(answer.status), 11);
            res->set(http::field::content_type, "application/json");
            res->keep_alive(false);
            res->body() = answer.body;
            // Sets Content-Length from the body, so it has to follow the assignment above.
            res->prepare_payload();
            http::async_write(*stream, *res, [stream, res](boost::system::error_code, std::size_t) {
              stream->async_shutdown([stream](boost::system::error_code) {});
            });
          });
    });
  });
}

}  // namespace

FakeConnect::FakeConnect(const CertAuthority &ca, Handler handler, std::uint16_t port)
    : state_(std::make_shared<State>()) {
  auto cert = ca.issue();
  state_->handler = std::move(handler);
  state_->ssl.use_certificate_chain(asio::buffer(cert.cert_pem));
  state_->ssl.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  state_->acceptor.open(at.protocol());
  state_->acceptor.set_option(asio::socket_base::reuse_address(true));
  state_->acceptor.bind(at);
  state_->acceptor.listen();
  // The first accept is queued before the thread starts; with no work pending, run() would return
  // at once.
  serve(state_.get());
  state_->thread = std::thread([s = state_] { s->io.run(); });
}

FakeConnect::~FakeConnect() {
  auto s = state_;
  // The acceptor is closed on the thread that uses it. stop() then makes run() return even with
  // connections still open, so the join can finish.
  asio::post(s->io, [s] {
    boost::system::error_code ec;
    s->acceptor.close(ec);
    s->io.stop();
  });
  s->thread.join();
}

std::string FakeConnect::host() const {
  // Reads the bound port back, which gives the real one when the constructor was passed port 0.
  return "127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port());
}

std::vector<HttpExchange> FakeConnect::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

void FakeConnect::set_handler(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

// Derives a key from the server's private key and the request's ephemeral public key, mixed with
// the request's id and nonce. An unreadable request or key gives "{}".
std::string seal_admission_answer(const TestCert &server, const std::string &request_json,
                                  const proto::admit::Answer &answer) {
  namespace codec = proto::codec;
  auto request = proto::admit::deserialize_request(request_json);
  auto priv = codec::decode_private_key(server.key_pkcs8);
  auto eph = codec::decode_public_key(request ? request->eph : "");
  if (!request || !priv || !eph) {
    return "{}";
  }
  auto shared = codec::ecdh(*priv, *eph);
  auto key = codec::hkdf_sha256(shared, "dwen/admit|" + request->id + "|" + request->nonce);
  codec::Nonce iv{};
  for (std::size_t i = 0; i < iv.size(); ++i) {
    // The bytes follow a fixed pattern, 1, 8, 15 and so on, so equal inputs give an equal IV.
    iv[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  const std::string plain = proto::json::write(answer);
  auto ct = codec::aead_seal(key, iv, codec::as_bytes(plain), codec::as_bytes("dwen/admit"));
  return "{\"iv\":\"" + codec::b64_encode(iv) + "\",\"ct\":\"" + codec::b64_encode(ct) + "\"}";
}

}  // namespace dwen::testing
