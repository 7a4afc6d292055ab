/*
 * Turns server addresses, names and icon bytes into the text, colours and images shown for a
 * server. The text and hue helpers start from address_host, which cuts the authority out of an
 * address; the display name then drops the port and picks one label, while the tile hue hashes the
 * authority with its port. Icon bytes are matched by signature before decode_icon hands them to
 * Qt, and ServerIcon paints whichever image it was given last. Servers passes QML strings on to
 * two of the helpers as UTF-8.
 */
#include "shell/server_names.hpp"

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <boost/url/grammar/parse.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace dwen::server_names {

namespace {

// Indexed by tile_hue's hash modulo 10, so the length and that modulus must change together;
// reordering the entries recolours servers.
constexpr std::array<int, 10> tile_hues{262, 200, 160, 24, 330, 290, 120, 45, 185, 0};
constexpr std::array<std::string_view, 6> generic_labels{"im",   "www",  "app",
                                                         "chat", "dwen", "messages"};

// Folds only A to Z; other bytes, those of UTF-8 sequences included, must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// Expects an IPv6 address without brackets, as host_without_port gives it.
bool is_ip_literal(std::string_view text) {
  return boost::urls::parse_ipv4_address(text).has_value() ||
         boost::urls::parse_ipv6_address(text).has_value();
}

std::string capitalise(std::string_view label) {
  if (label.empty()) {
    return {};
  }
  // The first scalar's length in bytes, from its lead byte.
  const auto lead = static_cast<unsigned char>(label[0]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A sequence cut short would make the length exceed the label, and substr below throws when it
  // starts past the end.
  length = std::min(length, label.size());
  return i18n::to_upper(label.substr(0, length)) + std::string(label.substr(length));
}

}  // namespace

// The result points into the caller's text, so it is valid only as long as that text is.
std::string_view address_host(std::string_view address) {
  std::string_view rest = address;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest = rest.substr(scheme + 3);
    if (const auto second = rest.find("://"); second != std::string_view::npos) {
      rest = rest.substr(0, second);
    }
  }
  return rest.substr(0, rest.find('/'));
}

std::string host_without_port(std::string_view authority) {
  if (authority.starts_with('[')) {
    auto parsed = boost::urls::parse_authority(authority);
    if (parsed && parsed->host_type() == boost::urls::host_type::ipv6) {
      return std::string(parsed->host_address());
    }
    // Bracketed text that is not a valid IPv6 authority keeps its brackets and loses what follows
    // them. Without a "]", npos + 1 wraps to 0 and the result is empty.
    return std::string(authority.substr(0, authority.find(']') + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

std::string server_address_label(std::string_view address) {
  std::string host(address_host(address));
  // The whole address is searched, since address_host has already dropped the path that holds
  // "/s/".
  if (address.find("/s/") == std::string_view::npos) {
    return host;
  }
  return i18n::fill_placeholders(i18n::t("via {connect}"), {{"connect", host}});
}

std::string server_display_name(std::string_view name, std::string_view address) {
  const std::string_view trimmed = i18n::trim_white_space(name);
  if (!trimmed.empty() && !ascii_iequals(trimmed, "dwen")) {
    return std::string(trimmed);
  }
  if (address.find("/s/") != std::string_view::npos) {
    // A name that is not empty here is some spelling of "dwen", and it keeps its own case.
    return trimmed.empty() ? std::string("Dwen") : std::string(trimmed);
  }
  std::string host = host_without_port(address_host(address));
  if (is_ip_literal(host) || host.find('.') == std::string::npos) {
    return host;
  }
  // The labels are views into host, which must stay unchanged until one has been capitalised.
  std::vector<std::string_view> labels;
  std::string_view rest = host;
  for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    labels.push_back(rest.substr(0, dot));
    rest = rest.substr(dot + 1);
  }
  labels.push_back(rest);
  // Walk from the label before the top-level one towards the first; generic labels are skipped.
  std::string_view chosen = labels[labels.size() - 2];
  for (std::size_t i = labels.size() - 1; i-- > 0;) {
    if (std::find(generic_labels.begin(), generic_labels.end(), labels[i]) ==
        generic_labels.end()) {
      chosen = labels[i];
      break;
    }
  }
  return capitalise(chosen);
}

int tile_hue(std::string_view address) {
  std::uint64_t h = 0;  // unsigned arithmetic wraps as the signed hash does
  for (const char byte : address_host(address)) {
    // The cast makes bytes above 127 count the same whether char is signed or not. "ab" gives 97 *
    // 31 + 98 = 3105, so index 5 and hue 290.
    h = h * 31 + static_cast<unsigned char>(byte);
  }
  const auto signed_h = static_cast<std::int64_t>(h);
  // The remainder of a negative hash is negative or zero; adding 10 and reducing again brings it
  // into 0 to 9, so -3 becomes 7.
  const std::int64_t index = ((signed_h % 10) + 10) % 10;
  return tile_hues[static_cast<std::size_t>(index)];
}

std::string rail_tooltip(std::string_view label, std::string_view address) {
  const std::string_view host = address_host(address);
  // The host keeps its port, so the label "localhost" at "localhost:8080" still shows both parts.
  if (label == host) {
    return std::string(label);
  }
  return std::string(label) + " \u00b7 " + std::string(host);
}

std::string count_text(std::int64_t count) {
  if (count > 99) {
    return "99+";
  }
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of room
  // and its error code needs no check.
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), count).ptr;
  return std::string(digits.data(), end);
}

std::optional<std::string_view> image_format(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) {
    return "png";
  }
  if (bytes.starts_with("\xff\xd8\xff")) {
    return "jpeg";
  }
  // RIFF is a container that other formats use too, so the type at bytes 8 to 11 decides. The size
  // is tested first because substr throws when it starts past the end.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "webp";
  }
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
    return "gif";
  }
  return std::nullopt;
}

QImage decode_icon(std::string_view bytes) {
  const auto format = image_format(bytes);
  if (!format) {
    return {};
  }
  // The buffer reads from data and the reader from the buffer; declared in this order, they are
  // destroyed in reverse and none outlives its source.
  QByteArray data(bytes.data(), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer, QByteArray(format->data(), qsizetype(format->size())));
  reader.setDecideFormatFromContent(false);
  return reader.read();
}

ServerIcon::ServerIcon(QQuickItem *parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

// Notifies and repaints on each call, even for an equal image, unlike setRadius.
void ServerIcon::setImage(const QImage &image) {
  image_ = image;
  emit imageChanged();
  update();
}

void ServerIcon::setRadius(qreal radius) {
  if (radius_ != radius) {
    radius_ = radius;
    emit radiusChanged();
    update();
  }
}

void ServerIcon::paint(QPainter *painter) {
  // A null image, as decode_icon returns on failure, leaves the item empty.
  if (image_.isNull() || width() <= 0 || height() <= 0) {
    return;
  }
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, width(), height()), radius_, radius_);
  painter->setClipPath(clip);
  // Cover: scale so that the image fills the square, then crop the overflow equally.
  const QSizeF target(width(), height());
  // A 200x100 image in a 40x40 item scales to 80x40 and is drawn from x = -20, so the clip path
  // cuts 20 from each side.
  QSizeF scaled = QSizeF(image_.size()).scaled(target, Qt::KeepAspectRatioByExpanding);
  const QRectF rect((target.width() - scaled.width()) / 2, (target.height() - scaled.height()) / 2,
                    scaled.width(), scaled.height());
  painter->drawImage(rect, image_);
}

QString Servers::displayName(const QString &name, const QString &address) {
  return QString::fromStdString(server_display_name(name.toStdString(), address.toStdString()));
}

// fromHslF takes the hue as a fraction of the circle, hence the division by 360. Saturation and
// lightness equal those of ui::avatar_colour.
QColor Servers::tileColor(const QString &address) {
  return QColor::fromHslF(float(tile_hue(address.toStdString())) / 360.0f, 0.52f, 0.52f, 1.0f);
}

}  // namespace dwen::server_names
