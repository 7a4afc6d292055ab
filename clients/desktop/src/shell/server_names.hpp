// The small operations on servers that the rail, the sign-in card and the settings share: the
// host of an address, its label, a server's display name, its letter tile, and the server icon
// decoded from whatever image format the server sent.
#pragma once

#include <QImage>
#include <QObject>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dwen::server_names {

// The authority of an address: the text after the first "://" (up to a second "://"), or the
// whole address without one, cut at its first "/". The port stays.
std::string_view address_host(std::string_view address);

// The host of an authority without its port. An IPv6 literal ("[::1]:8080") is parsed as one and
// given without its brackets ("::1"), so it is never cut at one of its own colons.
std::string host_without_port(std::string_view authority);

// The host, or "via {connect}" for a server named through a Connect (an address holding "/s/").
std::string server_address_label(std::string_view address);

// The trimmed name, unless it is empty or "dwen" in any case; then "Dwen" for a server reached
// through a Connect, else a name made from the host: an IP literal or a host without "." as it
// is, otherwise the last non-generic label before the top-level one, capitalised.
std::string server_display_name(std::string_view name, std::string_view address);

// The letter tile's hue in degrees: a 31-hash over the bytes of the address's host.
int tile_hue(std::string_view address);

// The rail tooltip: "{label} · {host}", or the label alone when it is the host.
std::string rail_tooltip(std::string_view label, std::string_view address);

// The count badge's text: "99+" above 99, else the count in decimal.
std::string count_text(std::int64_t count);

// The image format of icon bytes by their signature: "png", "jpeg", "webp", "gif"; none for
// anything else.
std::optional<std::string_view> image_format(std::string_view bytes);

// The icon decoded in the format its bytes show; a null image when they are none of those or do
// not decode.
QImage decode_icon(std::string_view bytes);

// A server's icon image, scaled to cover the item and cropped, with rounded corners.
class ServerIcon : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged FINAL)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged FINAL)

 public:
  explicit ServerIcon(QQuickItem *parent = nullptr);

  QImage image() const { return image_; }
  void setImage(const QImage &image);
  qreal radius() const { return radius_; }
  void setRadius(qreal radius);

  void paint(QPainter *painter) override;

 signals:
  void imageChanged();
  void radiusChanged();

 private:
  QImage image_;
  qreal radius_ = 0;
};

// QML's view of the helpers: `Servers.displayName(name, address)`, …
class Servers : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit Servers(QObject *parent = nullptr) : QObject(parent) {}
  Q_INVOKABLE static QString displayName(const QString &name, const QString &address);
  // The letter tile's colour: hsla(hue, 0.52, 0.52, 1).
  Q_INVOKABLE static QColor tileColor(const QString &address);
};

}  // namespace dwen::server_names
