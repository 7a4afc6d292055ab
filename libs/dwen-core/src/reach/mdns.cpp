#include "dwen/core/reach/mdns.hpp"

#include <algorithm>
#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <sys/socket.h>

#include "dwen/core/reach/link.hpp"

namespace dwen::core::reach {

namespace mdns {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::uint16_t type_a = 1, type_ptr = 12, type_txt = 16, type_aaaa = 28, type_srv = 33;

bool lower_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> read_name(std::span<const std::uint8_t> p, std::size_t &pos) {
  std::string out;
  std::size_t at = pos;
  bool jumped = false;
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
      const std::size_t target = (static_cast<std::size_t>(len & 0x3f) << 8) | p[at + 1];
      if (!jumped) {
        pos = at + 2;
      }
      jumped = true;
      at = target;
      continue;
    }
    if ((len & 0xc0) != 0 || at + 1 + len > p.size()) {
      return std::nullopt;
    }
    out.append(reinterpret_cast<const char *>(p.data() + at + 1), len);
    out += '.';
    at += 1 + len;
  }
  return std::nullopt;
}

std::uint16_t be16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}

}  // namespace

std::optional<std::string> Service::property(std::string_view key) const {
  for (const auto &[k, v] : txt) {
    if (lower_equal(k, key)) {
      return v;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<Record>> parse_message(std::span<const std::uint8_t> p) {
  if (p.size() < 12) {
    return std::nullopt;
  }
  const std::size_t qd = be16(p, 4);
  const std::size_t rr = std::size_t{be16(p, 6)} + be16(p, 8) + be16(p, 10);
  std::size_t pos = 12;
  for (std::size_t i = 0; i < qd; ++i) {
    if (!read_name(p, pos) || pos + 4 > p.size()) {
      return std::nullopt;
    }
    pos += 4;
  }
  std::vector<Record> out;
  for (std::size_t i = 0; i < rr; ++i) {
    Record r;
    auto name = read_name(p, pos);
    if (!name || pos + 10 > p.size()) {
      return std::nullopt;
    }
    r.name = *name;
    r.type = be16(p, pos);
    const std::size_t rdlen = be16(p, pos + 8);
    pos += 10;
    if (pos + rdlen > p.size()) {
      return std::nullopt;
    }
    r.rdata.assign(p.begin() + static_cast<std::ptrdiff_t>(pos),
                   p.begin() + static_cast<std::ptrdiff_t>(pos + rdlen));
    if (r.type == type_ptr) {
      std::size_t at = pos;
      auto target = read_name(p, at);
      if (!target) {
        return std::nullopt;
      }
      r.rname = *target;
    } else if (r.type == type_srv) {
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

std::vector<std::uint8_t> make_query(std::string_view name) {
  std::vector<std::uint8_t> q = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  std::size_t start = 0;
  while (start < name.size()) {
    auto dot = name.find('.', start);
    if (dot == std::string_view::npos) {
      dot = name.size();
    }
    const auto label = name.substr(start, dot - start);
    if (!label.empty()) {
      q.push_back(static_cast<std::uint8_t>(label.size()));
      q.insert(q.end(), label.begin(), label.end());
    }
    start = dot + 1;
  }
  q.push_back(0);
  q.insert(q.end(), {0, type_ptr, 0, 1});
  return q;
}

std::vector<Service> services_of(const std::vector<Record> &records, std::string_view type) {
  std::vector<Service> out;
  for (const auto &r : records) {
    if (r.type == type_ptr && lower_equal(r.name, type)) {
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
        std::size_t at = 0;
        while (at < r.rdata.size()) {
          const std::size_t len = r.rdata[at];
          if (at + 1 + len > r.rdata.size()) {
            break;
          }
          std::string entry(reinterpret_cast<const char *>(r.rdata.data() + at + 1), len);
          auto eq = entry.find('=');
          if (!entry.empty()) {
            s.txt.emplace_back(entry.substr(0, eq),
                               eq == std::string::npos ? "" : entry.substr(eq + 1));
          }
          at += 1 + len;
        }
      }
    }
    for (const auto &r : records) {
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

std::string render(const Service &s) {
  std::string out = "service " + s.instance + " at " + s.target + ":" + std::to_string(s.port);
  for (const auto &[k, v] : s.txt) {
    out += " " + k + "=" + v;
  }
  return out;
}

}  // namespace

std::vector<udp::endpoint> browse(std::string_view server_id, std::chrono::milliseconds limit,
                                  std::uint16_t port) {
  asio::io_context io;
  udp::socket socket(io);
  boost::system::error_code ec;
  const auto group = asio::ip::make_address_v4("224.0.0.251");
  socket.open(udp::v4(), ec);
  if (!ec) {
    socket.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    // Beside a system daemon on the same port.
    int one = 1;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    socket.bind({asio::ip::address_v4::any(), port}, ec);
  }
  if (!ec) {
    socket.set_option(asio::ip::multicast::join_group(group), ec);
  }
  if (ec) {
    return {};
  }
  boost::system::error_code ignored;
  socket.set_option(asio::ip::multicast::enable_loopback(true), ignored);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto query = make_query(service_type);
  std::vector<udp::endpoint> found;
  std::vector<std::uint8_t> buf(9000);
  udp::endpoint from;
  auto next_query = std::chrono::steady_clock::now();
  asio::steady_timer timer(io);
  while (found.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      break;
    }
    if (now >= next_query) {
      socket.send_to(asio::buffer(query), udp::endpoint(group, port), 0, ignored);
      next_query = now + std::chrono::seconds(1);
    }
    bool got = false;
    std::size_t n = 0;
    socket.async_receive_from(asio::buffer(buf), from,
                              [&](boost::system::error_code e, std::size_t m) {
                                if (!e) {
                                  got = true;
                                  n = m;
                                }
                                timer.cancel();
                              });
    timer.expires_at(std::min(deadline, next_query));
    timer.async_wait([&](boost::system::error_code e) {
      if (!e) {
        socket.cancel(ignored);
      }
    });
    io.restart();
    io.run();
    if (!got) {
      continue;
    }
    auto records = parse_message(std::span(buf.data(), n));
    if (!records) {
      continue;
    }
    for (const auto &s : services_of(*records, service_type)) {
      auto id = s.property("id").value_or("");
      if (!valid_utf8(id)) {
        id.clear();
      }
      if (id != server_id) {
        debug_log("mdns: " + render(s));
        continue;
      }
      for (const auto &a : s.v4) {
        found.emplace_back(a, s.port);
      }
      if (!found.empty()) {
        break;
      }
    }
  }
  return found;
}

}  // namespace mdns

namespace {
boost::asio::thread_pool &blocking_pool() {
  static auto *pool = new boost::asio::thread_pool(4);
  return *pool;
}
}  // namespace

asio::awaitable<Link> try_nearby(std::string server_id, std::shared_ptr<quic::Endpoint> endpoint,
                                 std::shared_ptr<const quic::ClientConfig> config) {
  // The search blocks for up to 5 s on the blocking pool; when the race ends first it runs to
  // its own end and its result is dropped.
  auto promise = std::make_shared<std::promise<std::vector<asio::ip::udp::endpoint>>>();
  auto future = promise->get_future();
  auto ready = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                    asio::steady_timer::time_point::max());
  const auto strand = co_await asio::this_coro::executor;
  asio::post(blocking_pool(), [promise, ready, strand, server_id] {
    std::vector<asio::ip::udp::endpoint> found;
    try {
      found = mdns::browse(server_id, std::chrono::seconds(5));
    } catch (...) {
    }
    promise->set_value(std::move(found));
    asio::post(strand, [ready] { ready->cancel(); });
  });
  co_await ready->async_wait(asio::as_tuple(asio::use_awaitable));
  if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    co_return nullptr;  // abandoned
  }
  auto found = future.get();
  std::string list = "[";
  for (std::size_t i = 0; i < found.size(); ++i) {
    list +=
        (i ? ", " : "") + found[i].address().to_string() + ":" + std::to_string(found[i].port());
  }
  debug_log("nearby: " + list + "]");
  if (found.empty()) {
    co_return nullptr;
  }
  co_return co_await connect_server(std::chrono::milliseconds(0), endpoint, config, found.front());
}

}  // namespace dwen::core::reach
