/*
 * Builds multicast DNS answers for made-up services and serves them from a thread of its own.
 * Packets are put together record by record through a writer that remembers where each name went,
 * then sent to the group rather than to the one who asked. The responder either answers a browse
 * with everything in one packet or, in split mode, answers each question with just the records it
 * asked for. The first receive has to be pending before the thread starts, and each receive queues
 * the next until the socket is closed.
 */
#include "dwen/testing/mdns_responder.hpp"

#include <atomic>
#include <map>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <netinet/in.h>
#include <sys/socket.h>

#include "dwen/core/reach/mdns.hpp"

namespace dwen::testing {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Writes DNS names, pointing back at a suffix written before when there is one.
class Writer {
 public:
  std::vector<std::uint8_t> out;
  void u16(std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  // Seconds, written into each record; 0 tells listeners that the record is gone.
  std::uint32_t ttl = 120;
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  // Remembers the offset of each suffix it writes. With "_dwen._udp.local." at offset 12,
  // "_udp.local." is at 18 and "local." at 23; a later "a._dwen._udp.local." is then the label "a"
  // followed by the pointer 0xc00c. Offsets count from the start of `out`, so the packet has to
  // begin there.
  void name(const std::string &dotted) {
    std::string rest = dotted;
    while (!rest.empty() && rest != ".") {
      if (auto it = seen_.find(rest); it != seen_.end()) {
        // The two top bits mark a pointer, which leaves 14 bits for the offset. A pointer ends the
        // name, so no zero byte follows it.
        u16(static_cast<std::uint16_t>(0xc000 | it->second));
        return;
      }
      seen_[rest] = out.size();
      auto dot = rest.find('.');
      auto label = rest.substr(0, dot);
      out.push_back(static_cast<std::uint8_t>(label.size()));
      out.insert(out.end(), label.begin(), label.end());
      rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
    }
    out.push_back(0);
  }
  // A record whose data is written by `data`, with its length filled in afterwards.
  template <class F> void record(const std::string &owner, std::uint16_t type, F data) {
    name(owner);
    u16(type);
    // Class IN.
    u16(1);
    u32(ttl);
    // Kept as an index, since the vector may move its bytes while `data` appends to it.
    const std::size_t at = out.size();
    u16(0);
    data();
    // The two length bytes themselves are not counted.
    const std::size_t len = out.size() - at - 2;
    out[at] = static_cast<std::uint8_t>(len >> 8);
    out[at + 1] = static_cast<std::uint8_t>(len);
  }

 private:
  std::map<std::string, std::size_t> seen_;
};

}  // namespace

std::vector<std::uint8_t> mdns_packet(const std::vector<MdnsService> &services, unsigned parts,
                                      std::uint32_t ttl) {
  Writer w;
  w.ttl = ttl;
  std::size_t count = 0;
  for (const auto &s : services) {
    // Has to agree with the records written below: one service with all parts, one IPv4 and one
    // IPv6 address counts 5.
    count += ((parts & kPtr) ? 1 : 0) + ((parts & kSrv) ? 1 : 0) + ((parts & kTxt) ? 1 : 0) +
             ((parts & kAddresses) ? s.v4.size() + s.v6.size() : 0);
  }
  w.u16(0);
  // The flags of an authoritative response; the header goes on with no questions, `count` answers
  // and two empty sections.
  w.u16(0x8400);
  w.u16(0);
  w.u16(static_cast<std::uint16_t>(count));
  w.u16(0);
  w.u16(0);
  const std::string type = "_dwen._udp.local.";
  for (const auto &s : services) {
    const std::string instance = s.instance + "." + type;
    const std::string host = s.host + ".local.";
    if (parts & kPtr) {
      w.record(type, 12, [&] { w.name(instance); });
    }
    if (parts & kSrv) {
      w.record(instance, 33, [&] {
        // Priority and weight come before the port.
        w.u16(0);
        w.u16(0);
        w.u16(s.port);
        w.name(host);
      });
    }
    if (parts & kTxt) {
      w.record(instance, 16, [&] {
        for (const auto &t : s.txt) {
          // Each text is preceded by a single length byte, so it can hold at most 255 bytes.
          w.out.push_back(static_cast<std::uint8_t>(t.size()));
          w.out.insert(w.out.end(), t.begin(), t.end());
        }
      });
    }
    if (parts & kAddresses) {
      for (const auto &a : s.v4) {
        w.record(host, 1, [&] {
          auto b = asio::ip::make_address_v4(a).to_bytes();
          w.out.insert(w.out.end(), b.begin(), b.end());
        });
      }
      for (const auto &a : s.v6) {
        w.record(host, 28, [&] {
          auto b = asio::ip::make_address_v6(a).to_bytes();
          w.out.insert(w.out.end(), b.begin(), b.end());
        });
      }
    }
  }
  return w.out;
}

std::vector<std::uint8_t> mdns_response(const std::vector<MdnsService> &services) {
  return mdns_packet(services, kAll);
}

struct MdnsResponder::State {
  asio::io_context io;
  udp::socket socket{io};
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(9000);
  // Filled in by the pending receive, as `buf` is, so both live here and only one receive may be
  // pending at a time.
  udp::endpoint from;
  std::vector<MdnsService> services;
  MdnsResponderOptions options;
  std::uint16_t port = 5353;
  std::atomic<int> queries{0};
  std::thread thread;

  // A failed send is dropped, which to a listener looks like a lost datagram.
  void send(const std::vector<std::uint8_t> &packet) {
    boost::system::error_code ignored;
    socket.send_to(asio::buffer(packet),
                   udp::endpoint(asio::ip::make_address_v4("224.0.0.251"), port), 0, ignored);
  }

  // DNS names match without regard to ASCII case.
  static bool same(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  }

  // Each kind of record goes out in its own packet, so a client has to ask for SRV, TXT and
  // addresses in turn. Withdrawn services still get those answers.
  void answer_split(const std::vector<core::reach::mdns::Question> &questions) {
    namespace mdns = core::reach::mdns;
    std::vector<MdnsService> everyone = services;
    everyone.insert(everyone.end(), options.withdrawn.begin(), options.withdrawn.end());
    for (const auto &q : questions) {
      if (q.type == mdns::type_ptr && same(q.name, std::string(mdns::service_type))) {
        ++queries;
        if (!options.withdrawn.empty()) {
          // Announced and taken back at once with a lifetime of 0, ahead of the services that
          // stay.
          send(mdns_packet(options.withdrawn, kPtr));
          send(mdns_packet(options.withdrawn, kPtr, 0));
        }
        send(mdns_packet(services, kPtr));
        continue;
      }
      for (const auto &s : everyone) {
        const bool instance = same(q.name, s.instance + "." + std::string(mdns::service_type));
        if (instance && q.type == mdns::type_srv) {
          send(mdns_packet({s}, kSrv));
        } else if (instance && q.type == mdns::type_txt) {
          send(mdns_packet({s}, kTxt));
        } else if (same(q.name, s.host + ".local.") &&
                   (q.type == mdns::type_a || q.type == mdns::type_aaaa)) {
          send(mdns_packet({s}, kAddresses));
        }
      }
    }
  }

  void receive() {
    socket.async_receive_from(
        asio::buffer(buf), from, [this](boost::system::error_code ec, std::size_t n) {
          if (ec) {
            return;
          }
          // A query (QR bit clear).
          if (n >= 12 && (buf[2] & 0x80) == 0) {
            // The 12 bytes are the DNS header; a shorter datagram is passed over.
            const std::string type(core::reach::mdns::service_type);
            // Compared from byte 12 on, so the id and flags of the query may differ but its
            // question has to match byte for byte.
            auto query = core::reach::mdns::make_query(type);
            if (options.split) {
              if (auto questions = core::reach::mdns::parse_questions(std::span(buf.data(), n))) {
                answer_split(*questions);
              }
            } else if (n >= query.size() &&
                       std::equal(query.begin() + 12, query.end(), buf.begin() + 12)) {
              // A browse for our service type gets the whole response.
              ++queries;
              send(mdns_response(services));
            }
          }
          receive();
        });
  }
};

MdnsResponder::MdnsResponder(std::vector<MdnsService> services, std::uint16_t port,
                             MdnsResponderOptions options)
    : state_(std::make_shared<State>()) {
  state_->services = std::move(services);
  state_->options = std::move(options);
  state_->port = port;
  auto &s = state_->socket;
  s.open(udp::v4());
  // Both reuse options have to be set before the bind, so that other sockets on this host can hold
  // the same port.
  s.set_option(asio::socket_base::reuse_address(true));
  int one = 1;
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  s.bind({asio::ip::address_v4::any(), port});
  const auto group = asio::ip::make_address_v4("224.0.0.251");
  if (state_->options.interface_address.empty()) {
    s.set_option(asio::ip::multicast::join_group(group));
  } else {
    const auto at = asio::ip::make_address_v4(state_->options.interface_address);
    // Without this, Linux also delivers datagrams for groups that other sockets of the host joined
    // on other interfaces.
    int zero = 0;
    ::setsockopt(s.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
    s.set_option(asio::ip::multicast::join_group(group, at));
    s.set_option(asio::ip::multicast::outbound_interface(at));
  }
  // Lets listeners on this same host hear the answers.
  s.set_option(asio::ip::multicast::enable_loopback(true));
  state_->receive();
  state_->thread = std::thread([st = state_] { st->io.run(); });
}

MdnsResponder::~MdnsResponder() {
  // Closed on the loop's thread, which is the one using the socket. The pending receive then ends
  // with an error and queues no other, so run() returns and the join can finish.
  asio::post(state_->io, [st = state_] {
    boost::system::error_code ec;
    st->socket.close(ec);
  });
  state_->thread.join();
}

int MdnsResponder::queries() const {
  return state_->queries.load();
}

}  // namespace dwen::testing
