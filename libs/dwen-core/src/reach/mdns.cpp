/*
 * Finds a server on the local network through multicast DNS and connects to it. try_nearby runs a
 * browse for a few seconds and dials the first endpoint it returns. The browse multicasts a query,
 * turns each reply into records, keeps them in a cache until they expire, and assembles services
 * from the whole cache, because pointer, port, properties and address may arrive in different
 * packets. Missing pieces are asked for by name until a service with the wanted id has an IPv4
 * address. Packets that do not parse are skipped, and the cache lives only as long as one browse.
 */
#include "dwen/core/reach/mdns.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dwen/core/reach/link.hpp"

namespace dwen::core::reach {

namespace mdns {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// DNS names compare without regard to ASCII case. The casts matter because tolower is undefined
// for negative char values.
bool lower_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Reads a possibly compressed name as dotted text with a trailing dot; the root is ".". On success
// `pos` stands just behind the name as stored at that place, not where a pointer led: the bytes 3
// "foo" 0 give "foo." and move it by five. After a failure `pos` must not be used.
std::optional<std::string> read_name(std::span<const std::uint8_t> p, std::size_t &pos) {
  std::string out;
  std::size_t at = pos;
  bool jumped = false;
  // Labels, pointers and the final zero byte share these 64 steps, which is what ends a packet
  // whose pointers form a loop.
  for (int hops = 0; hops < 64; ++hops) {
    if (at >= p.size()) {
      return std::nullopt;
    }
    const std::uint8_t len = p[at];
    if (len == 0) {
      if (!jumped) {
        pos = at + 1;
      }
      return out.empty() ? std::string(".") : out;
    }
    if ((len & 0xc0) == 0xc0) {
      if (at + 1 >= p.size()) {
        return std::nullopt;
      }
      // The low 14 bits are an offset from the start of the packet: 0xc0 0x0c points to 12, the
      // first byte after the header.
      const std::size_t target = (static_cast<std::size_t>(len & 0x3f) << 8) | p[at + 1];
      // Only the first pointer fixes where the caller goes on; later ones are followed elsewhere
      // in the packet.
      if (!jumped) {
        pos = at + 2;
      }
      jumped = true;
      at = target;
      continue;
    }
    // Lengths with just one of the two top bits set are neither label nor pointer. The second test
    // keeps the label inside the packet.
    if ((len & 0xc0) != 0 || at + 1 + len > p.size()) {
      return std::nullopt;
    }
    out.append(reinterpret_cast<const char *>(p.data() + at + 1), len);
    out += '.';
    at += 1 + len;
  }
  return std::nullopt;
}

// Network byte order, without a bounds check: callers make sure that `at + 1` lies inside the
// packet.
std::uint16_t be16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> p, std::size_t at) {
  return (std::uint32_t{be16(p, at)} << 16) | be16(p, at + 2);
}

void put_name(std::vector<std::uint8_t> &q, std::string_view name) {
  std::size_t start = 0;
  while (start < name.size()) {
    auto dot = name.find('.', start);
    if (dot == std::string_view::npos) {
      dot = name.size();
    }
    // A label is cut at 63 bytes because the two top bits of the length byte mark a pointer. Empty
    // labels are skipped, so a name gives the same bytes with or without its trailing dot.
    const auto label = name.substr(start, std::min<std::size_t>(dot - start, 63));
    if (!label.empty()) {
      q.push_back(static_cast<std::uint8_t>(label.size()));
      q.insert(q.end(), label.begin(), label.end());
    }
    start = dot + 1;
  }
  q.push_back(0);
}

// Skips the header and the questions; the position of the first record, or none.
std::optional<std::size_t> after_questions(std::span<const std::uint8_t> p,
                                           std::vector<Question> *questions) {
  if (p.size() < 12) {
    return std::nullopt;
  }
  const std::size_t qd = be16(p, 4);
  std::size_t pos = 12;
  for (std::size_t i = 0; i < qd; ++i) {
    auto name = read_name(p, pos);
    // Behind each name come two bytes of type and two of class; the class is stepped over unread.
    if (!name || pos + 4 > p.size()) {
      return std::nullopt;
    }
    if (questions) {
      questions->push_back({*name, be16(p, pos)});
    }
    pos += 4;
  }
  return pos;
}

}  // namespace

// The first entry with this key wins, whatever its case. A key that was sent without "=" gives an
// empty string, which is not the same as none.
std::optional<std::string> Service::property(std::string_view key) const {
  for (const auto &[k, v] : txt) {
    if (lower_equal(k, key)) {
      return v;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<Question>> parse_questions(std::span<const std::uint8_t> p) {
  std::vector<Question> out;
  if (!after_questions(p, &out)) {
    return std::nullopt;
  }
  return out;
}

// All or nothing: one record that is cut short or has an unreadable name discards the whole
// message, so callers never see part of one.
std::optional<std::vector<Record>> parse_message(std::span<const std::uint8_t> p) {
  auto start = after_questions(p, nullptr);
  if (!start) {
    return std::nullopt;
  }
  // Answers, authority and additional records are read as one run, since a responder may put the
  // port, properties and addresses in the additional section.
  const std::size_t rr = std::size_t{be16(p, 6)} + be16(p, 8) + be16(p, 10);
  std::size_t pos = *start;
  std::vector<Record> out;
  for (std::size_t i = 0; i < rr; ++i) {
    Record r;
    auto name = read_name(p, pos);
    // The ten fixed bytes are type, class, lifetime and data length, at offsets 0, 2, 4 and 8.
    if (!name || pos + 10 > p.size()) {
      return std::nullopt;
    }
    r.name = *name;
    r.type = be16(p, pos);
    r.ttl = be32(p, pos + 4);
    const std::size_t rdlen = be16(p, pos + 8);
    pos += 10;
    if (pos + rdlen > p.size()) {
      return std::nullopt;
    }
    r.rdata.assign(p.begin() + static_cast<std::ptrdiff_t>(pos),
                   p.begin() + static_cast<std::ptrdiff_t>(pos + rdlen));
    if (r.type == type_ptr) {
      // Names in the data have to be resolved now: they may point anywhere in the packet, and the
      // copied `rdata` alone could not be followed later. A cursor of their own leaves `pos` to
      // advance by the stated length.
      std::size_t at = pos;
      auto target = read_name(p, at);
      if (!target) {
        return std::nullopt;
      }
      r.rname = *target;
    } else if (r.type == type_srv) {
      // Priority, weight and port take six bytes, and even the shortest target name takes one
      // more.
      if (rdlen < 7) {
        return std::nullopt;
      }
      r.srv_port = be16(p, pos + 4);
      std::size_t at = pos + 6;
      auto target = read_name(p, at);
      if (!target) {
        return std::nullopt;
      }
      r.rname = *target;
    }
    pos += rdlen;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::uint8_t> make_query(const std::vector<Question> &questions) {
  std::vector<std::uint8_t> q = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The header stays zero except for the question count, high byte first in bytes 4 and 5.
  q[4] = static_cast<std::uint8_t>(questions.size() >> 8);
  q[5] = static_cast<std::uint8_t>(questions.size());
  for (const auto &question : questions) {
    put_name(q, question.name);
    // Type, then class 1 for Internet. The top bit of the class stays clear, so the answer is
    // requested by multicast and not by unicast.
    q.insert(q.end(), {static_cast<std::uint8_t>(question.type >> 8),
                       static_cast<std::uint8_t>(question.type), 0, 1});
  }
  return q;
}

std::vector<std::uint8_t> make_query(std::string_view name, std::uint16_t type) {
  return make_query(std::vector<Question>{{std::string(name), type}});
}

// Works in passes so that the order of the records does not matter: pointers name the instances,
// then each instance collects its port and properties, and last the addresses of its target. A
// service may come back incomplete, with an empty target or `txt_known` false.
std::vector<Service> services_of(const std::vector<Record> &records, std::string_view type) {
  std::vector<Service> out;
  for (const auto &r : records) {
    if (r.type == type_ptr && lower_equal(r.name, type) &&
        std::none_of(out.begin(), out.end(),
                     [&](const Service &s) { return lower_equal(s.instance, r.rname); })) {
      Service s;
      s.instance = r.rname;
      out.push_back(std::move(s));
    }
  }
  for (auto &s : out) {
    for (const auto &r : records) {
      if (!lower_equal(r.name, s.instance)) {
        continue;
      }
      if (r.type == type_srv) {
        s.target = r.rname;
        s.port = r.srv_port;
      } else if (r.type == type_txt) {
        // Set even when the record holds no entries, so that "has no properties" differs from "not
        // heard yet". A later record replaces the earlier properties entirely.
        s.txt_known = true;
        s.txt.clear();
        std::size_t at = 0;
        while (at < r.rdata.size()) {
          const std::size_t len = r.rdata[at];
          // A length that runs past the data ends the list; the entries before it are kept.
          if (at + 1 + len > r.rdata.size()) {
            break;
          }
          std::string entry(reinterpret_cast<const char *>(r.rdata.data() + at + 1), len);
          auto eq = entry.find('=');
          if (!entry.empty()) {
            // Split at the first "=": "a=b=c" becomes "a" and "b=c", while "flag" becomes "flag"
            // with an empty value, since substr up to npos takes the whole text.
            s.txt.emplace_back(entry.substr(0, eq),
                               eq == std::string::npos ? "" : entry.substr(eq + 1));
          }
          at += 1 + len;
        }
      }
    }
    for (const auto &r : records) {
      // Runs after the previous loop because the target is only settled there; the addresses
      // belong to the target host, not to the instance.
      if (s.target.empty() || !lower_equal(r.name, s.target)) {
        continue;
      }
      if (r.type == type_a && r.rdata.size() == 4) {
        s.v4.push_back(asio::ip::address_v4({r.rdata[0], r.rdata[1], r.rdata[2], r.rdata[3]}));
      } else if (r.type == type_aaaa && r.rdata.size() == 16) {
        asio::ip::address_v6::bytes_type b{};
        std::copy(r.rdata.begin(), r.rdata.end(), b.begin());
        s.v6.push_back(asio::ip::address_v6(b));
      }
    }
  }
  return out;
}

namespace {

// What makes two records the same record: owner, type and data (names compared as names, since
// their bytes may point into different packets).
std::string identity(const Record &r) {
  // The zero bytes keep neighbouring fields from running together. The lifetime is not part of the
  // key, so a repeated announcement matches its older copy.
  std::string key = lower(r.name) + '\0' + std::to_string(r.type) + '\0';
  if (r.type == type_ptr) {
    key += lower(r.rname);
  } else if (r.type == type_srv) {
    key += lower(r.rname) + ':' + std::to_string(r.srv_port);
  } else {
    key.append(r.rdata.begin(), r.rdata.end());
  }
  return key;
}

}  // namespace

void Cache::add(const std::vector<Record> &records, Clock::time_point now) {
  for (const auto &r : records) {
    const auto key = identity(r);
    // A repeat replaces the old entry and restarts its lifetime: 120 s heard again after 60 s
    // lasts until 180 s. A lifetime of zero only removes the record. A changed port makes a
    // different record, so both stay until the older expires, and services_of uses the one added
    // last.
    std::erase_if(entries_, [&](const Entry &e) { return identity(e.record) == key; });
    if (r.ttl > 0) {
      entries_.push_back({r, now + std::chrono::seconds(r.ttl)});
    }
  }
}

std::vector<Record> Cache::records(Clock::time_point now) const {
  std::vector<Record> out;
  for (const auto &e : entries_) {
    if (e.expires > now) {
      out.push_back(e.record);
    }
  }
  return out;
}

// An empty list, also when the system call fails, sends browse to the system's default interface.
std::vector<asio::ip::address_v4> multicast_interfaces() {
  std::vector<asio::ip::address_v4> out;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) {
    return out;
  }
  for (ifaddrs *it = list; it != nullptr; it = it->ifa_next) {
    // The null test comes first because the list may hold interfaces that have no address.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET ||
        (it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_MULTICAST) == 0) {
      continue;
    }
    const auto *in = reinterpret_cast<const sockaddr_in *>(it->ifa_addr);
    // The system stores the address in network order, while address_v4 takes the number in host
    // order.
    const asio::ip::address_v4 address(ntohl(in->sin_addr.s_addr));
    if (std::find(out.begin(), out.end(), address) == out.end()) {
      out.push_back(address);
    }
  }
  freeifaddrs(list);
  return out;
}

namespace {

// Checks lead bytes and the count of continuation bytes, not the decoded value: 0xc3 must be
// followed by one byte between 0x80 and 0xbf. Overlong forms pass.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      return false;
    }
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) {
        return false;
      }
    }
    i += n;
  }
  return true;
}

// Besides being the log text, this is the key by which browse logs a service once and again only
// when its details change.
std::string render(const Service &s) {
  std::string out = "service " + s.instance + " at " + s.target + ":" + std::to_string(s.port);
  for (const auto &[k, v] : s.txt) {
    out += " " + k + "=" + v;
  }
  return out;
}

// A coroutine awaited from another shares its cancellation state, so this answers for the caller.
asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

// The endpoints of the first service whose id matches and whose IPv4 address is known. Empty when
// the limit passes, the search is cancelled or the socket cannot be set up; the caller is not told
// which.
asio::awaitable<std::vector<udp::endpoint>>
browse(std::string server_id, std::chrono::milliseconds limit, std::uint16_t port) {
  using Clock = std::chrono::steady_clock;
  const auto executor = co_await asio::this_coro::executor;
  udp::socket socket(executor);
  boost::system::error_code ec;
  const auto group = asio::ip::make_address_v4("224.0.0.251");
  socket.open(udp::v4(), ec);
  if (!ec) {
    // Address and port sharing have to be set before bind, or the port would be refused while
    // another process holds it.
    socket.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    // Beside a system daemon on the same port.
    int one = 1;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    // Only the groups this socket joined, on the interfaces it joined them on.
    int zero = 0;
    ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
    socket.bind({asio::ip::address_v4::any(), port}, ec);
  }
  if (ec) {
    co_return std::vector<udp::endpoint>{};
  }
  // Every interface that carries multicast is joined and queried; the system's default
  // interface when none can be named.
  std::vector<std::optional<asio::ip::address_v4>> joined;
  for (const auto &address : multicast_interfaces()) {
    boost::system::error_code jec;
    // Has its own error code, so an interface that refuses the join is passed over without ending
    // the search.
    socket.set_option(asio::ip::multicast::join_group(group, address), jec);
    if (!jec) {
      joined.emplace_back(address);
    }
  }
  if (joined.empty()) {
    socket.set_option(asio::ip::multicast::join_group(group), ec);
    if (ec) {
      co_return std::vector<udp::endpoint>{};
    }
    joined.emplace_back(std::nullopt);
  }
  boost::system::error_code ignored;
  // Lets a server on this same machine hear the query. Our own queries come back too; they carry
  // no records and add nothing to the cache.
  socket.set_option(asio::ip::multicast::enable_loopback(true), ignored);
  auto send = [&](const std::vector<std::uint8_t> &query) {
    for (const auto &address : joined) {
      if (address) {
        // The outgoing interface is a setting of the socket, not of one send, so it is set anew
        // before each copy. Errors are ignored so that one dead interface does not silence the
        // rest.
        socket.set_option(asio::ip::multicast::outbound_interface(*address), ignored);
      }
      socket.send_to(asio::buffer(query), udp::endpoint(group, port), 0, ignored);
    }
  };

  const auto deadline = Clock::now() + limit;
  const auto browse_query = make_query(service_type);
  Cache cache;
  std::map<std::string, Clock::time_point> asked;  // follow-up questions, when last sent
  std::set<std::string> logged;
  std::vector<udp::endpoint> found;
  std::vector<std::uint8_t> buf(9000);
  udp::endpoint from;
  auto next_browse = Clock::now();
  asio::steady_timer timer(executor);
  using namespace asio::experimental::awaitable_operators;
  while (found.empty()) {
    auto now = Clock::now();
    if (now >= deadline) {
      break;
    }
    if (now >= next_browse) {
      send(browse_query);
      next_browse = now + std::chrono::seconds(1);
    }
    // Wakes for the next query or the deadline, whichever is earlier. With a limit of 5 s the
    // queries go out at about 0, 1, 2, 3 and 4 s.
    timer.expires_at(std::min(deadline, next_browse));
    auto got = co_await (
        socket.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable)) ||
        timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (co_await cancelled()) {
      co_return std::vector<udp::endpoint>{};
    }
    if (got.index() != 0) {
      continue;
    }
    auto [rec, n] = std::get<0>(got);
    if (rec) {
      continue;
    }
    auto records = parse_message(std::span(buf.data(), n));
    if (!records) {
      continue;
    }
    // Taken again after the wait, so that lifetimes count from the arrival of the packet.
    now = Clock::now();
    cache.add(*records, now);
    std::vector<Question> follow_up;
    // Asks for the same name and type at most once a second, however many packets arrive while the
    // answer is outstanding.
    auto ask = [&](const std::string &name, std::uint16_t type) {
      const auto key = lower(name) + '\0' + std::to_string(type);
      auto it = asked.find(key);
      if (it == asked.end() || now - it->second >= std::chrono::seconds(1)) {
        asked[key] = now;
        follow_up.push_back({name, type});
      }
    };
    // Goes over everything still alive in the cache, not just this packet, so pieces that came
    // separately are put together.
    for (const auto &s : services_of(cache.records(now), service_type)) {
      if (s.target.empty() || !s.txt_known) {
        // Only the pointer so far: ask the instance for the rest.
        if (s.target.empty()) {
          ask(s.instance, type_srv);
        }
        if (!s.txt_known) {
          ask(s.instance, type_txt);
        }
        continue;
      }
      // An id that is missing or not valid UTF-8 is compared as an empty string.
      auto id = s.property("id").value_or("");
      if (!valid_utf8(id)) {
        id.clear();
      }
      if (id != server_id) {
        if (logged.insert(render(s)).second) {
          debug_log("mdns: " + render(s));
        }
        continue;
      }
      for (const auto &a : s.v4) {
        found.emplace_back(a, s.port);
      }
      if (!found.empty()) {
        break;
      }
      ask(s.target, type_a);  // a matching service without an IPv4 address yet
    }
    // All open questions travel in one packet, and none are sent once an endpoint has been found.
    if (found.empty() && !follow_up.empty()) {
      send(make_query(follow_up));
    }
  }
  co_return found;
}

}  // namespace mdns

asio::awaitable<Link> try_nearby(std::string server_id, std::shared_ptr<quic::Endpoint> endpoint,
                                 std::shared_ptr<const quic::ClientConfig> config) {
  // The search runs on the network runtime beside admission; when the race ends first it is
  // cancelled with the attempt.
  auto found = co_await mdns::browse(server_id, std::chrono::seconds(5));
  if (co_await mdns::cancelled()) {
    co_return nullptr;
  }
  std::string list = "[";
  for (std::size_t i = 0; i < found.size(); ++i) {
    list +=
        (i ? ", " : "") + found[i].address().to_string() + ":" + std::to_string(found[i].port());
  }
  debug_log("nearby: " + list + "]");
  if (found.empty()) {
    co_return nullptr;
  }
  // Only the first endpoint is dialled. The announced id merely selected it; the handshake runs
  // with the caller's config, which establish_link builds around the server's key.
  co_return co_await connect_server(std::chrono::milliseconds(0), endpoint, config, found.front());
}

}  // namespace dwen::core::reach
