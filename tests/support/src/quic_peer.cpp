#include "dwen/testing/quic_peer.hpp"

#include <array>
#include <ctime>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include "dwen/proto/codec.hpp"
#include "dwen/proto/tls.hpp"

namespace dwen::testing {

namespace asio = boost::asio;
namespace quic = core::quic;

namespace {

// GnuTLS reports errors as negative numbers; zero and positive results pass.
void check(int rv, const char *what) {
  if (rv < 0) {
    throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rv));
  }
}

// GnuTLS allocates the exported bytes, so they are copied out and then released with its own
// gnutls_free.
std::string to_pem(gnutls_x509_crt_t crt) {
  gnutls_datum_t out{};
  check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out), "export certificate");
  std::string pem(reinterpret_cast<char *>(out.data), out.size);
  gnutls_free(out.data);
  return pem;
}

std::vector<std::uint8_t> to_der(gnutls_x509_crt_t crt) {
  gnutls_datum_t out{};
  check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &out), "export certificate");
  std::vector<std::uint8_t> der(out.data, out.data + out.size);
  gnutls_free(out.data);
  return der;
}

std::string key_pem(gnutls_x509_privkey_t key) {
  gnutls_datum_t out{};
  check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out), "export key");
  std::string pem(reinterpret_cast<char *>(out.data), out.size);
  gnutls_free(out.data);
  return pem;
}

// Makes a certificate over a fresh key, signed by (issuer, issuer_key) or by itself.
TestCert make_cert(const CertOptions &options, bool is_ca, gnutls_x509_crt_t issuer,
                   gnutls_x509_privkey_t issuer_key) {
  gnutls_x509_privkey_t key;
  gnutls_x509_crt_t crt;
  check(gnutls_x509_privkey_init(&key), "key");
  // The P-256 curve is what makes the private scalar below fit in 32 bytes.
  check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                     GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "generate");
  check(gnutls_x509_crt_init(&crt), "certificate");
  check(gnutls_x509_crt_set_version(crt, 3), "version");
  std::array<unsigned char, 8> serial{};
  gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size());
  // A set top bit would make the serial a negative number in DER, so 0x9c becomes 0x1c.
  serial[0] &= 0x7f;
  check(gnutls_x509_crt_set_serial(crt, serial.data(), serial.size()), "serial");
  const std::time_t now = std::time(nullptr);
  // An expired certificate was valid from 30 days ago until yesterday. A current one starts an
  // hour back, which leaves room for a clock that runs a little behind.
  if (options.expired) {
    check(gnutls_x509_crt_set_activation_time(crt, now - 86400 * 30), "activation");
    check(gnutls_x509_crt_set_expiration_time(crt, now - 86400), "expiration");
  } else {
    check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "activation");
    check(gnutls_x509_crt_set_expiration_time(crt, now + 86400 * 30), "expiration");
  }
  check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0,
                                      options.common_name.data(),
                                      static_cast<unsigned>(options.common_name.size())),
        "name");
  // Appending keeps the names already added; setting would replace them.
  for (const auto &dns : options.dns_names) {
    check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, dns.data(),
                                               static_cast<unsigned>(dns.size()),
                                               GNUTLS_FSAN_APPEND),
          "dns name");
  }
  // Addresses go in as raw bytes, 4 or 16 of them, not as text. Text that is no address makes
  // make_address throw.
  for (const auto &ip : options.ip_addresses) {
    auto addr = asio::ip::make_address(ip);
    if (addr.is_v4()) {
      auto b = addr.to_v4().to_bytes();
      check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, b.data(), 4,
                                                 GNUTLS_FSAN_APPEND),
            "ip");
    } else {
      auto b = addr.to_v6().to_bytes();
      check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, b.data(), 16,
                                                 GNUTLS_FSAN_APPEND),
            "ip");
    }
  }
  check(gnutls_x509_crt_set_key(crt, key), "set key");
  if (is_ca) {
    // The -1 leaves out the path length, so the authority sets no limit on the chain below it.
    check(gnutls_x509_crt_set_basic_constraints(crt, 1, -1), "constraints");
    check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN),
          "usage");
  } else {
    // A server certificate may sign handshakes but not other certificates.
    check(gnutls_x509_crt_set_basic_constraints(crt, 0, -1), "constraints");
    check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE), "usage");
    check(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose");
  }
  std::array<unsigned char, 20> key_id{};
  // Goes in as the room available and comes back as the bytes used. The id is derived from the
  // public key, so the key has to be set before this.
  std::size_t key_id_size = key_id.size();
  check(gnutls_x509_crt_get_key_id(crt, 0, key_id.data(), &key_id_size), "key id");
  check(gnutls_x509_crt_set_subject_key_id(crt, key_id.data(), key_id_size), "subject key id");
  if (issuer) {
    // The issuer's subject key id is repeated as the authority key id, by which a verifier can
    // find the issuer. It is there to read because each certificate made here gets one.
    std::array<unsigned char, 64> auth{};
    std::size_t auth_size = auth.size();
    check(gnutls_x509_crt_get_subject_key_id(issuer, auth.data(), &auth_size, nullptr),
          "issuer key id");
    check(gnutls_x509_crt_set_authority_key_id(crt, auth.data(), auth_size), "authority key id");
    // Signing comes last, since the signature covers all the fields set above.
    check(gnutls_x509_crt_sign2(crt, issuer, issuer_key, GNUTLS_DIG_SHA256, 0), "sign");
  } else {
    // With no issuer the certificate signs itself with its own key, and it carries no authority
    // key id.
    check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "sign");
  }
  TestCert out;
  out.cert_pem = to_pem(crt);
  out.cert_der = to_der(crt);
  out.key_pem = key_pem(key);
  {
    // The private scalar, left-padded to 32 bytes, in the codec's PKCS#8 form.
    gnutls_ecc_curve_t curve;
    gnutls_datum_t x{}, y{}, k{};
    check(gnutls_x509_privkey_export_ecc_raw(key, &curve, &x, &y, &k), "scalar");
    std::array<std::uint8_t, 32> scalar{};
    // The exported number may have a leading zero byte or be short: 33 bytes skip 1 and fill from
    // index 0, 31 bytes skip none and start at index 1, leaving a zero in front.
    std::size_t skip = k.size > 32 ? k.size - 32 : 0;
    std::copy(k.data + skip, k.data + k.size,
              scalar.begin() + static_cast<std::ptrdiff_t>(32 - (k.size - skip)));
    gnutls_free(x.data);
    gnutls_free(y.data);
    gnutls_free(k.data);
    auto priv = proto::codec::PrivateKey::from_scalar(scalar);
    if (!priv) {
      throw std::runtime_error("scalar refused");
    }
    out.key_pkcs8 = proto::codec::encode_private_key(*priv);
  }
  // Read back from the finished certificate, so the key text is that of the key a client will be
  // shown.
  auto spki = proto::tls::certificate_spki(out.cert_der);
  if (!spki) {
    throw std::runtime_error("certificate without a key");
  }
  out.spki_der = *spki;
  out.key_text = proto::codec::b64_encode(out.spki_der);
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(key);
  return out;
}

// Holds a certificate and its key as GnuTLS handles for as long as they are needed to sign, and
// frees them when it goes out of scope.
struct Loaded {
  gnutls_x509_crt_t crt = nullptr;
  gnutls_x509_privkey_t key = nullptr;
  explicit Loaded(const TestCert &c) {
    // The casts are there because gnutls_datum_t has no const form; the import only reads the
    // bytes.
    gnutls_datum_t cd{reinterpret_cast<unsigned char *>(const_cast<char *>(c.cert_pem.data())),
                      static_cast<unsigned>(c.cert_pem.size())};
    gnutls_datum_t kd{reinterpret_cast<unsigned char *>(const_cast<char *>(c.key_pem.data())),
                      static_cast<unsigned>(c.key_pem.size())};
    check(gnutls_x509_crt_init(&crt), "crt");
    check(gnutls_x509_crt_import(crt, &cd, GNUTLS_X509_FMT_PEM), "import crt");
    check(gnutls_x509_privkey_init(&key), "key");
    check(gnutls_x509_privkey_import(key, &kd, GNUTLS_X509_FMT_PEM), "import key");
  }
  ~Loaded() {
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
  }
};

}  // namespace

// A server certificate, not an authority: it differs from an issued one only in who signs it.
TestCert self_signed(const CertOptions &options) {
  return make_cert(options, false, nullptr, nullptr);
}

CertAuthority::CertAuthority() {
  CertOptions o;
  o.common_name = "Dwen Test CA";
  cert_ = make_cert(o, true, nullptr, nullptr);
}
CertAuthority::~CertAuthority() = default;

TestCert CertAuthority::issue(CertOptions options) const {
  // Only when both lists are empty do the local defaults step in, and they replace the common name
  // as well. With a single DNS name given, nothing is added.
  if (options.dns_names.empty() && options.ip_addresses.empty()) {
    options.common_name = "localhost";
    options.dns_names = {"localhost"};
    options.ip_addresses = {"127.0.0.1"};
  }
  // Has to outlive the call below, which signs with its handles.
  Loaded ca(cert_);
  return make_cert(options, false, ca.crt, ca.key);
}

std::string CertAuthority::write_pem_file(const std::string &dir) const {
  std::string path = dir + "/test-ca.pem";
  // The unnamed stream is closed at the end of this statement, so the file is written out before
  // its path is returned. An earlier file of that name is overwritten.
  std::ofstream(path) << cert_.cert_pem;
  return path;
}

// ---- QuicPeer ------------------------------------------------------------------------------

struct QuicPeer::State {
  // Declared first and so destroyed last, after the endpoint and connections that run on it.
  asio::io_context io;
  std::shared_ptr<quic::Endpoint> endpoint;
  gnutls_certificate_credentials_t creds = nullptr;
  std::string alpn;
  std::mutex mutex;
  // Guarded by `mutex`. Holding the connections here keeps them alive until they are dropped or
  // the peer goes away.
  std::vector<std::shared_ptr<quic::Connection>> conns;
  std::thread thread;
  ~State() {
    if (creds) {
      gnutls_certificate_free_credentials(creds);
    }
  }
};

QuicPeer::QuicPeer(TestCert cert, std::string alpn, Handler handler,
                   std::vector<std::uint8_t> reset_secret)
    : cert_(std::move(cert)) {
  state_ = std::make_shared<State>();
  state_->alpn = std::move(alpn);
  check(gnutls_certificate_allocate_credentials(&state_->creds), "credentials");
  gnutls_datum_t cd{reinterpret_cast<unsigned char *>(cert_.cert_pem.data()),
                    static_cast<unsigned>(cert_.cert_pem.size())};
  gnutls_datum_t kd{reinterpret_cast<unsigned char *>(cert_.key_pem.data()),
                    static_cast<unsigned>(cert_.key_pem.size())};
  check(gnutls_certificate_set_x509_key_mem(state_->creds, &cd, &kd, GNUTLS_X509_FMT_PEM),
        "server key");
  // Port 0 lets the system pick a free one, which port() then reports.
  auto bound =
      quic::Endpoint::bind(state_->io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
  if (!bound) {
    throw std::runtime_error("QUIC peer cannot bind: " + bound.error().message());
  }
  state_->endpoint = *bound;
  auto config = std::make_shared<quic::ServerConfig>();
  config->reset_secret = std::move(reset_secret);
  // A plain pointer, because the config is handed to the endpoint that State itself owns; a shared
  // one there could keep State alive through its own member.
  State *raw = state_.get();
  config->tls.configure = [raw](gnutls_session_t session, std::string_view) {
    if (int rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, raw->creds); rv < 0) {
      return rv;
    }
    gnutls_datum_t proto{reinterpret_cast<unsigned char *>(raw->alpn.data()),
                         static_cast<unsigned>(raw->alpn.size())};
    // Mandatory: the handshake fails when the client does not offer this protocol.
    return gnutls_alpn_set_protocols(session, &proto, 1, GNUTLS_ALPN_MANDATORY);
  };
  config->tls.failure_text = [](gnutls_session_t, int error) {
    return std::string(gnutls_strerror(error));
  };
  auto strand = state_->endpoint->executor();
  // The callback and the coroutines it starts use `this`, so the peer must stay at its address
  // while the loop runs.
  state_->endpoint->serve(
      config, [this, raw, handler, strand](std::shared_ptr<quic::Connection> conn) {
        ++connections_;
        {
          std::lock_guard lock(raw->mutex);
          raw->conns.push_back(conn);
        }
        asio::co_spawn(
            strand,
            [this, conn, handler, strand]() -> asio::awaitable<void> {
              for (;;) {
                auto stream = co_await conn->accept_stream();
                // A null stream means that no more will come from this connection.
                if (!stream) {
                  break;
                }
                ++streams_;
                // Each stream gets a coroutine of its own, so a slow handler does not hold up the
                // next accept.
                asio::co_spawn(strand, handler(std::move(stream)), asio::detached);
              }
            },
            asio::detached);
      });
  state_->thread = std::thread([s = state_] {
    // Keeps run() from returning while there is nothing to do; only the stop() in the destructor
    // ends it.
    auto guard = asio::make_work_guard(s->io);
    s->io.run();
  });
}

QuicPeer::~QuicPeer() {
  // Everything of the endpoint is let go on its strand before the loop stops, so no connection
  // is left holding the endpoint.
  auto s = state_;
  // Safe to capture by reference below, as this function waits for the value before it returns.
  std::promise<void> done;
  asio::post(s->endpoint->executor(), [s, &done] {
    {
      std::lock_guard lock(s->mutex);
      s->conns.clear();
    }
    s->endpoint->shutdown();
    done.set_value();
  });
  done.get_future().wait();
  // Let go only after the strand has shut it down, and while the loop is still there.
  s->endpoint.reset();
  asio::post(s->io, [s] { s->io.stop(); });
  s->thread.join();
}

std::uint16_t QuicPeer::port() const {
  return state_->endpoint->local_endpoint().port();
}

std::string QuicPeer::address() const {
  return "127.0.0.1:" + std::to_string(port());
}

// Returns once each connection held at that moment has been told to close; the peer goes on
// listening. It waits for the loop's thread, so a call from inside a handler would wait for
// itself.
void QuicPeer::drop_connections() {
  std::promise<void> done;
  auto s = state_;
  asio::post(s->endpoint->executor(), [s, &done] {
    std::vector<std::shared_ptr<quic::Connection>> conns;
    {
      std::lock_guard lock(s->mutex);
      // The list is emptied under the lock and closed outside it, so close() never runs with the
      // mutex held.
      conns.swap(s->conns);
    }
    for (auto &c : conns) {
      c->close(0, "dropped by the test");
    }
    done.set_value();
  });
  done.get_future().wait();
}

QuicPeer::Handler echo_handler() {
  return [](std::shared_ptr<quic::Stream> stream) -> asio::awaitable<void> {
    std::vector<std::uint8_t> buf(16384);
    for (;;) {
      auto n = co_await stream->read_some(buf);
      // A failed read and an empty one both end the echo, and the sending side is finished in
      // either case.
      if (!n || *n == 0) {
        break;
      }
      auto w = co_await stream->write_all(std::span(buf.data(), *n));
      if (!w) {
        break;
      }
    }
    (void)stream->finish();
  };
}

// Opens one TCP connection for each stream and copies both ways until both directions have ended.
QuicPeer::Handler forward_handler(std::uint16_t target_port) {
  return [target_port](std::shared_ptr<quic::Stream> stream) -> asio::awaitable<void> {
    using asio::ip::tcp;
    auto ex = co_await asio::this_coro::executor;
    tcp::socket sock(ex);
    // As a tuple the error comes back as a value, so a refused connection ends the handler quietly
    // instead of throwing.
    auto [ec] = co_await sock.async_connect({asio::ip::make_address("127.0.0.1"), target_port},
                                            asio::as_tuple(asio::use_awaitable));
    if (ec) {
      co_return;
    }
    // Both directions use the stream and socket of the enclosing coroutine by reference, which
    // holds because it waits for the two below.
    auto up = [&]() -> asio::awaitable<void> {
      std::vector<std::uint8_t> buf(16384);
      for (;;) {
        auto n = co_await stream->read_some(buf);
        if (!n || *n == 0) {
          break;
        }
        auto [wec, w] = co_await asio::async_write(sock, asio::buffer(buf.data(), *n),
                                                   asio::as_tuple(asio::use_awaitable));
        if (wec) {
          break;
        }
      }
      boost::system::error_code ignored;
      // Closes only the sending half: the target sees the end of the input and can still send its
      // answer down.
      sock.shutdown(tcp::socket::shutdown_send, ignored);
    };
    auto down = [&]() -> asio::awaitable<void> {
      std::vector<std::uint8_t> buf(16384);
      for (;;) {
        auto [rec, n] =
            co_await sock.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (rec || n == 0) {
          break;
        }
        if (!co_await stream->write_all(std::span(buf.data(), n))) {
          break;
        }
      }
      (void)stream->finish();
    };
    using namespace asio::experimental::awaitable_operators;
    // Waits for both. Read and write errors end a direction by a normal return, so one that
    // finishes early does not cancel the other; an exception would.
    co_await (up() && down());
  };
}

}  // namespace dwen::testing
