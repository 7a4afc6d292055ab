/*
 * Runs the TLS client configurations through real GnuTLS handshakes over loopback and checks the
 * certificate, pin and root helpers directly. The fixtures build keys and certificates at run
 * time; a Server then answers one connection on its own thread while handshake connects from the
 * caller's thread and reduces the result to an Outcome. Extra roots travel through a temporary
 * file and the process-wide variable DWEN_CONNECT_ROOTS, so tests that set it must not run at the
 * same time in one process. The comparison of the compiled-in roots also reads the certificate
 * directories of the machine it runs on.
 */
#include "dwen/proto/tls.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "dwen/proto/codec.hpp"

namespace tls = dwen::proto::tls;
using dwen::proto::Bytes;
using dwen::proto::ByteView;
using dwen::proto::codec::Error;

namespace {

// ---------------------------------------------------------------------------------------------
// Keys and certificates made with GnuTLS's x509 API

struct KeyDeleter {
  // The GnuTLS handle type is itself a pointer, so the alias below strips one pointer level to
  // make unique_ptr store exactly that handle. It runs only for a non-null handle.
  void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, KeyDeleter>;

struct CrtDeleter {
  void operator()(gnutls_x509_crt_t crt) const { gnutls_x509_crt_deinit(crt); }
};
using Crt = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CrtDeleter>;

// Problems are recorded with EXPECT because the fatal ASSERT forms work only in functions
// returning void. After a failure the helper therefore carries on and still returns its handle.
Key make_key() {
  gnutls_x509_privkey_t key = nullptr;
  EXPECT_EQ(gnutls_x509_privkey_init(&key), 0);
  // The bits argument carries a curve here, not a size, which pins the key to P-256.
  EXPECT_EQ(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                         GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
            0);
  return Key(key);
}

// Takes over the buffer GnuTLS allocated: the bytes are copied and out.data is freed, so a datum
// may be passed here once and must not be read afterwards.
Bytes to_bytes(const gnutls_datum_t &out) {
  Bytes bytes(out.data, out.data + out.size);
  gnutls_free(out.data);
  return bytes;
}

// The key's SubjectPublicKeyInfo DER, as a server record carries it.
Bytes spki_of(const Key &key) {
  gnutls_pubkey_t pub = nullptr;
  EXPECT_EQ(gnutls_pubkey_init(&pub), 0);
  // The public key can only be derived from an abstract private key, so the x509 key is wrapped
  // first. With flags 0 the wrapper borrows the key, which the caller goes on owning.
  gnutls_privkey_t priv = nullptr;
  EXPECT_EQ(gnutls_privkey_init(&priv), 0);
  EXPECT_EQ(gnutls_privkey_import_x509(priv, key.get(), 0), 0);
  EXPECT_EQ(gnutls_pubkey_import_privkey(pub, priv, 0, 0), 0);
  gnutls_privkey_deinit(priv);
  gnutls_datum_t out{};
  EXPECT_EQ(gnutls_pubkey_export2(pub, GNUTLS_X509_FMT_DER, &out), 0);
  gnutls_pubkey_deinit(pub);
  return to_bytes(out);
}

struct CertSpec {
  std::string name;  // common name and DNS subject alternative name
  std::time_t not_before;
  std::time_t not_after;
  // True gives an authority: key usage of certificate and CRL signing, and no subject alternative
  // name. False gives a server certificate with the DNS name and digital signature usage.
  bool ca = false;
};

// Read once at start-up, so the validity windows in a test are all offsets from the same instant.
const std::time_t now = std::time(nullptr);
constexpr std::time_t day = 86400;

// Gives each certificate its own serial number. It is a plain int without a lock, so certificates
// are made before a test starts its threads.
int serial_counter = 1;

// A certificate for key, signed by issuer (self-signed when issuer is null).
Crt make_cert(const CertSpec &want, const Key &key, gnutls_x509_crt_t issuer = nullptr,
              gnutls_x509_privkey_t issuer_key = nullptr) {
  gnutls_x509_crt_t crt = nullptr;
  EXPECT_EQ(gnutls_x509_crt_init(&crt), 0);
  const int serial = serial_counter++;
  // Extensions such as basic constraints and key usage exist only in version 3 certificates.
  EXPECT_EQ(gnutls_x509_crt_set_version(crt, 3), 0);
  // The raw bytes of the int become the serial, so its encoding depends on the machine's byte
  // order: on a little-endian one, 1 is stored as 01 00 00 00. Only distinctness matters here.
  EXPECT_EQ(gnutls_x509_crt_set_serial(crt, &serial, sizeof serial), 0);
  EXPECT_EQ(gnutls_x509_crt_set_activation_time(crt, want.not_before), 0);
  EXPECT_EQ(gnutls_x509_crt_set_expiration_time(crt, want.not_after), 0);
  EXPECT_EQ(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, want.name.data(),
                                          want.name.size()),
            0);
  EXPECT_EQ(gnutls_x509_crt_set_key(crt, key.get()), 0);
  // A path length of -1 leaves that constraint out of the extension.
  EXPECT_EQ(gnutls_x509_crt_set_basic_constraints(crt, want.ca ? 1 : 0, -1), 0);
  if (want.ca) {
    EXPECT_EQ(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN),
              0);
  } else {
    EXPECT_EQ(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, want.name.data(),
                                                   want.name.size(), GNUTLS_FSAN_SET),
              0);
    EXPECT_EQ(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE), 0);
  }
  // The key id is computed from the public key, so this has to come after the key is set. id_size
  // goes in as the capacity of the buffer and comes back as the length used.
  unsigned char id[64];
  std::size_t id_size = sizeof id;
  EXPECT_EQ(gnutls_x509_crt_get_key_id(crt, 0, id, &id_size), 0);
  EXPECT_EQ(gnutls_x509_crt_set_subject_key_id(crt, id, id_size), 0);
  if (issuer != nullptr) {
    // The call above shrank id_size to the length of the subject's id, so the full capacity is
    // restored before the buffer is reused.
    id_size = sizeof id;
    // The issuer's subject key id becomes this certificate's authority key id, which lets a
    // verifier link the two.
    EXPECT_EQ(gnutls_x509_crt_get_subject_key_id(issuer, id, &id_size, nullptr), 0);
    EXPECT_EQ(gnutls_x509_crt_set_authority_key_id(crt, id, id_size), 0);
  }
  // Signing comes last because the signature covers the fields set above. Without an issuer the
  // certificate signs itself with its own key. The two issuer arguments go together: an issuer
  // without its key would yield a signature that does not verify against that issuer.
  EXPECT_EQ(gnutls_x509_crt_sign2(crt, issuer ? issuer : crt, issuer_key ? issuer_key : key.get(),
                                  GNUTLS_DIG_SHA256, 0),
            0);
  return Crt(crt);
}

Bytes der_of(const Crt &crt) {
  gnutls_datum_t out{};
  EXPECT_EQ(gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, &out), 0);
  return to_bytes(out);
}

// The string is built from the exported size, not by looking for a terminating null.
std::string pem_of(const Crt &crt) {
  gnutls_datum_t out{};
  EXPECT_EQ(gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_PEM, &out), 0);
  const Bytes bytes = to_bytes(out);
  return std::string(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------------------------------------
// A GnuTLS server on 127.0.0.1 for one connection

enum class ServerVersion { Tls13, Tls12Only };

// The constructor binds and listens before it starts the thread, so a client may connect as soon
// as the object exists, even if accept has not been reached. It serves a single connection, so
// each handshake needs its own Server.
class Server {
 public:
  Server(const Crt &leaf, const Key &key, ServerVersion version) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    // The zeroed address asked for port 0, so the kernel picked a free port. Reading it back is
    // how the test learns where to connect, and it keeps parallel servers from colliding.
    socklen_t size = sizeof addr;
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &size), 0);
    port_ = ntohs(addr.sin_port);

    EXPECT_EQ(gnutls_certificate_allocate_credentials(&credentials_), 0);
    // Only the leaf is sent, never its issuer, so a web client has to find the authority among its
    // own roots.
    gnutls_x509_crt_t chain[] = {leaf.get()};
    EXPECT_EQ(gnutls_certificate_set_x509_key(credentials_, chain, 1, key.get()), 0);
    const char *priority =
        // The server signs with whatever certificate it is given, whatever its key usage says.
        version == ServerVersion::Tls13 ? "NORMAL:%DEBUG_ALLOW_KEY_USAGE_VIOLATIONS"
                                        : "NORMAL:-VERS-ALL:+VERS-TLS1.2";
    // Started last because serve reads listener_ and credentials_. The priority pointer may
    // outlive the constructor since both choices are string literals.
    thread_ = std::thread([this, priority] { serve(priority); });
  }

  ~Server() {
    // The join must come first: serve still uses the listener and the credentials until it
    // returns.
    thread_.join();
    ::close(listener_);
    gnutls_certificate_free_credentials(credentials_);
  }

  std::uint16_t port() const { return port_; }

 private:
  void serve(const char *priority) {
    // The wait is bounded to ten seconds so that a test whose client never connects does not hang
    // forever in the destructor's join.
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1) {
      return;
    }
    const int fd = ::accept(listener_, nullptr, nullptr);
    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_SERVER);
    gnutls_priority_set_direct(session, priority, nullptr);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_);
    // The 6 is the length of "dwen/1"; ALPN names carry no terminator. The cast is needed because
    // the datum holds a non-const pointer. Flags 0 in the next call mean that a client offering no
    // common protocol is not turned away.
    const gnutls_datum_t alpn{reinterpret_cast<unsigned char *>(const_cast<char *>("dwen/1")), 6};
    gnutls_alpn_set_protocols(session, &alpn, 1, 0);
    gnutls_transport_set_int(session, fd);
    gnutls_handshake_set_timeout(session, 10000);
    int rc = 0;
    // Negative codes that are not fatal, such as an interrupted call or a warning alert, are
    // retried. Success or a fatal code ends the loop.
    do {
      rc = gnutls_handshake(session);
    } while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
    if (rc == 0) {
      char byte = 0;
      gnutls_record_recv(session, &byte, 1);  // until the client closes
    }
    gnutls_deinit(session);
    ::close(fd);
  }

  // These members are set before the thread starts and stay unchanged until it is joined, which is
  // why no lock guards them.
  int listener_ = -1;
  std::uint16_t port_ = 0;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  std::thread thread_;
};

// Holds copies, so it stays valid after the session is gone. On success error stays empty, which
// the threaded test relies on; on failure alpn and tls13 keep their defaults.
struct Outcome {
  bool ok = false;
  std::string error;  // failure text when not ok
  std::string alpn;   // negotiated protocol when ok
  bool tls13 = false;
};

// Connects to the server with a client session configured by config.
Outcome handshake(const tls::ClientConfig &config, std::uint16_t port, std::string_view name) {
  // The connection goes to loopback whatever name says; name is only handed to configure, which
  // lets a case ask for a name the certificate does not carry.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  gnutls_session_t session = nullptr;
  EXPECT_EQ(gnutls_init(&session, GNUTLS_CLIENT), 0);
  EXPECT_EQ(config.configure(session, name), 0);
  gnutls_transport_set_int(session, fd);
  gnutls_handshake_set_timeout(session, 10000);
  int rc = 0;
  do {
    rc = gnutls_handshake(session);
  } while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
  Outcome outcome;
  if (rc == 0) {
    outcome.ok = true;
    // selected points into memory owned by the session, so the text is copied before the session
    // is released. If no protocol was agreed the call fails and alpn stays empty.
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(session, &selected) == 0) {
      outcome.alpn.assign(reinterpret_cast<const char *>(selected.data), selected.size);
    }
    outcome.tls13 = gnutls_protocol_get_version(session) == GNUTLS_TLS1_3;
    // Sends the closing alert without waiting for the server's. This ends the server's pending
    // receive, so its thread can finish.
    gnutls_bye(session, GNUTLS_SHUT_WR);
  } else {
    // The text is derived from the session as well as the code, so it has to be taken before
    // gnutls_deinit.
    outcome.error = config.failure_text(session, rc);
  }
  gnutls_deinit(session);
  ::close(fd);
  return outcome;
}

// A file removed when the test ends.
class TempFile {
 public:
  explicit TempFile(const std::string &contents) {
    // The process id and the counter keep names apart between test processes and within one: the
    // third file of process 4321 is dwen-roots-4321-2.pem.
    path_ = std::filesystem::temp_directory_path() / ("dwen-roots-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(counter_++) + ".pem");
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the constructor returns.
    std::ofstream(path_, std::ios::binary) << contents;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Sets the variable for one scope, or unsets it when path is null. The destructor unsets it and
// does not restore an earlier value, so two of these must not be nested.
class RootsEnv {
 public:
  explicit RootsEnv(const char *path) {
    if (path) {
      ::setenv("DWEN_CONNECT_ROOTS", path, 1);
    } else {
      ::unsetenv("DWEN_CONNECT_ROOTS");
    }
  }
  ~RootsEnv() { ::unsetenv("DWEN_CONNECT_ROOTS"); }
};

// A test authority, the server's key, and certificates of several kinds.
struct Pki {
  // Members are initialised in declaration order, so ca_key has to stay above ca, which is signed
  // with it.
  Key ca_key = make_key();
  Crt ca = make_cert({"Dwen Test CA", now - day, now + 30 * day, true}, ca_key);
  Key server_key = make_key();
  Key other_key = make_key();
  // The omitted fourth field leaves ca false, so the result is a server certificate signed by the
  // test authority.
  Crt issued(const std::string &name, std::time_t from, std::time_t to, const Key &key) const {
    return make_cert({name, from, to}, key, ca.get(), ca_key.get());
  }
};

// ---------------------------------------------------------------------------------------------
// Handshakes

TEST(TlsHandshake, PinnedAndWebConfigurations) {
  const Pki pki;
  // Self-signed, expired and issued for another name, but with the pinned key.
  const Crt odd_pinned =
      make_cert({"elsewhere.example", now - 10 * day, now - 5 * day}, pki.server_key);
  // Everything a web client checks is in order here; only the key differs from the pinned one. It
  // shows that a trusted issuer does not make up for a wrong key.
  const Crt good_other_key = pki.issued("localhost", now - day, now + day, pki.other_key);
  const Crt good = pki.issued("localhost", now - day, now + day, pki.server_key);
  const Crt expired = pki.issued("localhost", now - 10 * day, now - day, pki.server_key);
  const Crt wrong_name = pki.issued("wrong.example", now - day, now + day, pki.server_key);
  // The pinned key in a certificate whose key usage allows certificate signing only.
  const Crt sign_only_pinned = make_cert({"localhost", now - day, now + day, true}, pki.server_key,
                                         pki.ca.get(), pki.ca_key.get());

  // The file and the variable must both be in place before extra_roots is called below. They also
  // live until the end of the test.
  const TempFile roots(pem_of(pki.ca));
  const RootsEnv env(roots.path().c_str());
  const auto pinned =
      tls::tls_client_config(tls::pinned_verifier(spki_of(pki.server_key)), "dwen/1");
  const auto web = tls::connect_tls_config(tls::extra_roots(), "dwen/1");
  // The variable is still set here, yet the matching case expects an unknown issuer. The extra
  // roots thus have to come from the argument alone.
  const auto web_without_extra = tls::connect_tls_config({}, "dwen/1");
  EXPECT_TRUE(pinned.is_pinned());
  EXPECT_FALSE(web.is_pinned());
  EXPECT_EQ(web.alpn(), "dwen/1");

  struct Case {
    const char *label;
    // The references point at locals of this test, which are declared before the table and so
    // outlive it.
    const tls::ClientConfig &config;
    const Crt &leaf;
    const Key &key;
    ServerVersion version;
    const char *name;
    bool ok;
    const char *error;  // part of the failure text, or empty for any failure
  };
  // Several rows differ from another in one respect, to tie the result to that respect. The
  // signing-only certificate passes when pinned and fails for the web, and the good certificate
  // passes with the extra root and fails without it.
  const Case cases[] = {
      {"pinned key in an odd certificate", pinned, odd_pinned, pki.server_key, ServerVersion::Tls13,
       "dwen", true, ""},
      {"pinned key, key usage of certificate signing only", pinned, sign_only_pinned,
       pki.server_key, ServerVersion::Tls13, "localhost", true, ""},
      {"web, key usage of certificate signing only", web, sign_only_pinned, pki.server_key,
       ServerVersion::Tls13, "localhost", false, ""},
      {"trusted certificate with another key", pinned, good_other_key, pki.other_key,
       ServerVersion::Tls13, "localhost", false, "not the server's pinned key"},
      {"pinned, TLS 1.2 only server", pinned, odd_pinned, pki.server_key, ServerVersion::Tls12Only,
       "dwen", false, ""},
      {"web, test CA from the roots file", web, good, pki.server_key, ServerVersion::Tls13,
       "localhost", true, ""},
      {"web, wrong name", web, wrong_name, pki.server_key, ServerVersion::Tls13, "localhost", false,
       "name in the certificate does not match"},
      {"web, expired", web, expired, pki.server_key, ServerVersion::Tls13, "localhost", false,
       "expired"},
      {"web, authority not trusted", web_without_extra, good, pki.server_key, ServerVersion::Tls13,
       "localhost", false, "issuer is unknown"},
      {"web, self-signed certificate", web, odd_pinned, pki.server_key, ServerVersion::Tls13,
       "elsewhere.example", false, ""},
      {"web, TLS 1.2 only server", web, good, pki.server_key, ServerVersion::Tls12Only, "localhost",
       false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh server per case, since each accepts one connection. By the time it is destroyed at
    // the end of the iteration, handshake has closed the client socket, so the join does not wait
    // for the client.
    const Server server(c.leaf, c.key, c.version);
    const Outcome outcome = handshake(c.config, server.port(), c.name);
    EXPECT_EQ(outcome.ok, c.ok) << outcome.error;
    if (c.ok) {
      EXPECT_EQ(outcome.alpn, "dwen/1");
      EXPECT_TRUE(outcome.tls13);
    } else {
      // Needed next to the substring check, because an empty expected text is contained in any
      // string, including an empty one.
      EXPECT_FALSE(outcome.error.empty());
      EXPECT_THAT(outcome.error, testing::HasSubstr(c.error));
    }
  }
}

TEST(TlsHandshake, BrokenExtraRootIsSkippedAndTheOthersStillWork) {
  const Pki pki;
  const Crt good = pki.issued("localhost", now - day, now + day, pki.server_key);
  // A block that decodes but holds no certificate, then the real authority.
  const std::string garbage = "-----BEGIN CERTIFICATE-----\nAAECAwQFBgcICQoLDA0ODw==\n"
                              "-----END CERTIFICATE-----\n";
  const TempFile roots(garbage + pem_of(pki.ca));
  const RootsEnv env(roots.path().c_str());
  const auto extra = tls::extra_roots();
  // Both blocks count, as extra_roots only decodes the PEM and does not parse the certificate
  // inside. The bad one must therefore be dropped later, when the configuration is built.
  ASSERT_EQ(extra.size(), 2u);
  // The server knows only "dwen/1", so no protocol is agreed in this handshake. It still has to
  // succeed, and the protocol is not checked.
  const auto web = tls::connect_tls_config(extra, "dwen-punch/1");
  const Server server(good, pki.server_key, ServerVersion::Tls13);
  const Outcome outcome = handshake(web, server.port(), "localhost");
  EXPECT_TRUE(outcome.ok) << outcome.error;
}

TEST(TlsHandshake, OneConfigurationServesHandshakesOnSeveralThreadsAtOnce) {
  const Pki pki;
  const Crt mine = make_cert({"dwen", now - day, now + day}, pki.server_key);
  const Crt theirs = make_cert({"dwen", now - day, now + day}, pki.other_key);
  const auto pinned =
      tls::tls_client_config(tls::pinned_verifier(spki_of(pki.server_key)), "dwen/1");
  // Servers 0, 2 and 4 hold the pinned key and must be accepted, while 1, 3 and 5 hold another key
  // and must be refused. Mixing them would expose a verdict leaking from one handshake into
  // another.
  constexpr int count = 6;
  // Sized before the threads start: each thread writes only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<Outcome> outcomes(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // i is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those locals go away.
    threads.emplace_back([&, i] {
      const bool good = i % 2 == 0;
      const Server server(good ? mine : theirs, good ? pki.server_key : pki.other_key,
                          ServerVersion::Tls13);
      outcomes[i] = handshake(pinned, server.port(), "dwen");
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].ok, i % 2 == 0) << outcomes[i].error;
    // The whole text is compared, not a part of it, and a successful handshake must have left it
    // empty.
    EXPECT_EQ(outcomes[i].error, i % 2 == 0 ? "" : tls::not_pinned_text);
  }
}

// ---------------------------------------------------------------------------------------------
// The pinned check and the certificate reader

// A self-signed certificate made with OpenSSL; its key is written in the point format the key
// is set to.
Bytes openssl_cert(EVP_PKEY *key) {
  // Used where the encoding of the point matters: the key's conversion format at the time of the
  // call decides how the public key is written.
  X509 *x509 = X509_new();
  // OpenSSL counts versions from zero, so 2 means version 3.
  X509_set_version(x509, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509), 7);
  X509_gmtime_adj(X509_getm_notBefore(x509), 0);
  X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x509), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("dwen"), -1, -1, 0);
  X509_set_issuer_name(x509, X509_get_subject_name(x509));
  X509_set_pubkey(x509, key);
  EXPECT_GT(X509_sign(x509, key, EVP_sha256()), 0);
  unsigned char *out = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself, which then has to be released
  // with OPENSSL_free.
  const int size = i2d_X509(x509, &out);
  Bytes der(out, out + size);
  OPENSSL_free(out);
  X509_free(x509);
  return der;
}

// Follows the key's current point format, so calling it before and after a format change gives two
// encodings of one key.
Bytes openssl_spki(EVP_PKEY *key) {
  unsigned char *out = nullptr;
  const int size = i2d_PUBKEY(key, &out);
  Bytes der(out, out + size);
  OPENSSL_free(out);
  return der;
}

TEST(TlsPinned, ComparesTheCertificateKeyByteForByte) {
  EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ASSERT_NE(key, nullptr);
  // Taken before the format is switched. For P-256 the point takes 65 bytes uncompressed and 33
  // compressed, so the whole structure is 91 bytes here and 59 below.
  const Bytes uncompressed = openssl_spki(key);
  ASSERT_EQ(
      EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "compressed"),
      1);
  const Bytes compressed = openssl_spki(key);
  const Bytes cert = openssl_cert(key);
  EVP_PKEY_free(key);
  // Guards the rest of the test: were both encodings the same, the mismatch expected below would
  // prove nothing.
  ASSERT_NE(compressed.size(), uncompressed.size());

  ASSERT_EQ(tls::certificate_spki(cert), compressed);
  EXPECT_TRUE(tls::verify_pinned(tls::Pinned{compressed}, cert));
  // The same point in its other encoding is another key as far as the pin goes.
  EXPECT_EQ(tls::verify_pinned(tls::Pinned{uncompressed}, cert),
            std::unexpected(tls::not_pinned_text));
  // The pin begins with the right key and has one byte more, which catches a comparison that stops
  // at the shorter length.
  Bytes longer = compressed;
  longer.push_back(0);
  EXPECT_FALSE(tls::verify_pinned(tls::Pinned{longer}, cert));
  // An empty pin must match nothing; it does not stand for "accept any key".
  EXPECT_FALSE(tls::verify_pinned(tls::Pinned{{}}, cert));
  // A certificate that does not parse carries no key.
  EXPECT_EQ(tls::verify_pinned(tls::Pinned{compressed}, ByteView(cert).first(cert.size() - 1)),
            std::unexpected(tls::not_pinned_text));
}

TEST(TlsPinned, CertificateSpkiReadsGnutlsCertificatesAndRefusesGarbage) {
  const Key key = make_key();
  const Crt crt = make_cert({"dwen", now, now + day}, key);
  const Bytes der = der_of(crt);
  EXPECT_EQ(tls::certificate_spki(der), spki_of(key));

  const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  // Empty input, unrelated bytes, the first half of a certificate and one missing its first byte
  // must all give the same error, so a caller cannot tell them apart.
  const Bytes bad_cases[] = {{},
                             junk,
                             Bytes(der.begin(), der.begin() + der.size() / 2),
                             Bytes(der.begin() + 1, der.end())};
  for (const Bytes &bad : bad_cases) {
    EXPECT_EQ(tls::certificate_spki(bad), std::unexpected(Error::malformed("certificate")));
  }
}

// ---------------------------------------------------------------------------------------------
// Roots

TEST(TlsRoots, PemCertificatesTakesOnlyCertificateBlocksThatDecode) {
  const Key key = make_key();
  const Crt first = make_cert({"first", now, now + day}, key);
  const Crt second = make_cert({"second", now, now + day}, key);
  gnutls_datum_t key_pem{};
  ASSERT_EQ(gnutls_x509_privkey_export2(key.get(), GNUTLS_X509_FMT_PEM, &key_pem), 0);
  const Bytes key_bytes = to_bytes(key_pem);
  const std::string key_block(key_bytes.begin(), key_bytes.end());

  std::string crlf = pem_of(second);
  // The search resumes at + 2 because the line feed has moved one place on: "a\nb\n" becomes
  // "a\r\nb\n" with at = 1, and the next search starts at 3 and finds the one at 4. Resuming at +
  // 1 would find the same line feed forever.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.replace(at, 1, "\r\n");
  }
  const std::string broken = "-----BEGIN CERTIFICATE-----\n!!!not base64!!!\n"
                             "-----END CERTIFICATE-----\n";
  // With no end line, the reader has to start over at the next begin line and not swallow the good
  // certificate that follows.
  const std::string unterminated = "-----BEGIN CERTIFICATE-----\nAAAA\n";
  const std::string mismatched = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END THING-----\n";

  struct Case {
    const char *label;
    std::string pem;
    std::vector<Bytes> expected;
  };
  // The expected lists are in file order, and each entry must equal the DER export exactly.
  const Case cases[] = {
      {"two certificates and a key block",
       pem_of(first) + key_block + pem_of(second),
       {der_of(first), der_of(second)}},
      {"text around the blocks and CRLF lines",
       "bundle\n" + pem_of(first) + "\nx\n" + crlf,
       {der_of(first), der_of(second)}},
      {"a block that does not decode is skipped", broken + pem_of(second), {der_of(second)}},
      {"a block without its end, then a good one", unterminated + pem_of(first), {der_of(first)}},
      {"end label differs", mismatched, {}},
      {"empty", "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(tls::pem_certificates(c.pem), c.expected);
  }
}

TEST(TlsRoots, ExtraRootsFollowTheEnvironmentAtEveryCall) {
  const Key key = make_key();
  const Crt first = make_cert({"first", now, now + day}, key);
  const Crt second = make_cert({"second", now, now + day}, key);
  const TempFile file(pem_of(first));
  {
    // Each of these scopes ends before the next begins, so every RootsEnv starts from an unset
    // variable.
    const RootsEnv env(nullptr);
    EXPECT_TRUE(tls::extra_roots().empty());
    EXPECT_EQ(tls::extra_roots_pem(), "");
  }
  {
    const RootsEnv env("/nonexistent/dwen/roots.pem");
    EXPECT_TRUE(tls::extra_roots().empty());
  }
  {
    // A path that exists but is a directory has to yield no roots, just like a missing file, and
    // must not throw.
    const RootsEnv env("/");
    EXPECT_TRUE(tls::extra_roots().empty());
  }
  // Declared after the scopes above, since their destructors would have unset the variable again.
  const RootsEnv env(file.path().c_str());
  EXPECT_EQ(tls::extra_roots(), std::vector<Bytes>{der_of(first)});
  // Not cached: a change of the file shows at the next call. A key block between the two
  // certificates is left out.
  gnutls_datum_t key_pem{};
  ASSERT_EQ(gnutls_x509_privkey_export2(key.get(), GNUTLS_X509_FMT_PEM, &key_pem), 0);
  const Bytes key_block = to_bytes(key_pem);
  // Rewrites the same path while the variable stays as it is. The temporary stream closes at the
  // end of the statement, so the next call sees the full contents.
  std::ofstream(file.path(), std::ios::binary)
      << pem_of(first) << std::string(key_block.begin(), key_block.end()) << pem_of(second);
  const std::vector<Bytes> both = {der_of(first), der_of(second)};
  EXPECT_EQ(tls::extra_roots(), both);
  // The PEM form for other TLS stacks holds the same certificates.
  EXPECT_EQ(tls::pem_certificates(tls::extra_roots_pem()), both);
  // The trust set must be the compiled-in roots plus the two from the file: with 140 compiled in,
  // 142. The file's roots come after them, so the last entry is the second certificate.
  const auto all = tls::pem_certificates(tls::trust_pem());
  ASSERT_EQ(all.size(), tls::web_root_count() + 2);
  EXPECT_EQ(all[all.size() - 1], der_of(second));
}

TEST(TlsRoots, CompiledInRootsAreCertificates) {
  // A loose lower bound that catches an empty or badly cut table without tying the test to an
  // exact number.
  EXPECT_GT(tls::web_root_count(), 50u);
  const auto roots = tls::pem_certificates(tls::web_roots_pem());
  // Fails if the stated count and the blocks that decode ever differ, as when one block is
  // damaged.
  ASSERT_EQ(roots.size(), tls::web_root_count());
  for (const Bytes &root : roots) {
    EXPECT_TRUE(tls::certificate_spki(root).has_value());
  }
}

// The compiled-in table is Debian's copy of the public root set, one file per root, and nothing
// else: authorities added on the build machine (which the merged bundle of /etc/ssl/certs also
// holds) never end up in the program.
TEST(TlsRoots, CompiledInRootsAreThePublicSetAndNoLocalAuthority) {
  const auto read_pem = [](const std::filesystem::path &path) {
    // A file that cannot be opened reads as empty text and so gives no certificates, not an error.
    // The extra parentheses below keep the declaration of text from being parsed as a function.
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    return tls::pem_certificates(text);
  };
  std::set<Bytes> public_set;
  // The iterator throws if the directory is missing, so the test fails on a machine without
  // Debian's certificate package.
  for (const auto &entry :
       std::filesystem::directory_iterator("/usr/share/ca-certificates/mozilla")) {
    if (entry.path().extension() == ".crt") {
      for (Bytes &der : read_pem(entry.path())) {
        public_set.insert(std::move(der));
      }
    }
  }
  ASSERT_FALSE(public_set.empty());
  const auto table = tls::pem_certificates(tls::web_roots_pem());
  // The set drops duplicates, so a size smaller than the table's means a root is listed twice.
  const std::set<Bytes> compiled(table.begin(), table.end());
  EXPECT_EQ(compiled.size(), table.size()) << "a root is in the table twice";
  EXPECT_EQ(compiled.size(), public_set.size());
  EXPECT_TRUE(compiled == public_set) << "the table is not the public set";

  // Whatever else the machine trusts (local authorities, the merged bundle's extras) is absent.
  std::vector<Bytes> local;
  // This directory is optional, and the recursive iterator would throw if it were absent.
  if (std::filesystem::is_directory("/usr/local/share/ca-certificates")) {
    for (const auto &entry :
         std::filesystem::recursive_directory_iterator("/usr/local/share/ca-certificates")) {
      if (entry.is_regular_file()) {
        for (Bytes &der : read_pem(entry.path())) {
          local.push_back(std::move(der));
        }
      }
    }
  }
  for (Bytes &der : read_pem("/etc/ssl/certs/ca-certificates.crt")) {
    // The merged bundle also repeats the public roots, so only what lies outside the public set
    // counts as local.
    if (!public_set.contains(der)) {
      local.push_back(std::move(der));
    }
  }
  for (const Bytes &der : local) {
    EXPECT_FALSE(compiled.contains(der)) << "a machine-local authority is compiled in";
  }
}

}  // namespace

namespace {

TEST(TlsConfig, WebConfigurationNeedsAServerNameToCheck) {
  const auto web = tls::connect_tls_config({}, "dwen-punch/1");
  EXPECT_EQ(web.alpn(), "dwen-punch/1");
  gnutls_session_t session = nullptr;
  ASSERT_EQ(gnutls_init(&session, GNUTLS_CLIENT), 0);
  // An empty name would leave nothing to compare with the certificate, so it is refused. The
  // refusal must leave the session usable, as the next line configures the same one.
  EXPECT_EQ(web.configure(session, ""), GNUTLS_E_INVALID_REQUEST);
  EXPECT_EQ(web.configure(session, "connect.example"), 0);
  gnutls_deinit(session);
}

}  // namespace
