/*
 * Holds the composer's attachments, shows them to QML as a list and asks the desktop portal for
 * new files. An item enters the tray uploading or already ready, and an upload's result finds it
 * again by id, never by position. The model keeps no copy: it reads the tray by reference, so
 * whoever changes the tray must call refresh() afterwards. Picking is asynchronous: the answer
 * arrives as a D-Bus signal, is turned into local paths and goes to the caller's callback.
 */
#include "messages/composer_files.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cstdint>

#include "dwen/i18n/i18n.hpp"
#include "shell/format.hpp"

namespace dwen::composer_files {

std::uint64_t Tray::add(std::string name, std::uint64_t size) {
  const std::uint64_t id = next_id_++;
  items_.push_back({TrayItem::State::Uploading, std::nullopt, {}, std::move(name), size, id});
  return id;
}

std::uint64_t Tray::add_ready(FileEntry file, std::uint64_t size) {
  const std::uint64_t id = next_id_++;
  // The name is copied out before the entry is moved into the item; read later, it could already
  // be empty.
  std::string name = file.name;
  items_.push_back({TrayItem::State::Ready, std::move(file), {}, std::move(name), size, id});
  return id;
}

bool Tray::record(std::uint64_t tray_id, const core::api::Result<FileEntry> &result) {
  const auto item = std::ranges::find(items_, tray_id, &TrayItem::tray_id);
  // An item settles once: a second result for the same id, or one for an item added as Ready,
  // changes nothing and gives false.
  if (item == items_.end() || item->state != TrayItem::State::Uploading) {
    return false;
  }
  if (result) {
    item->state = TrayItem::State::Ready;
    item->file = *result;
  } else {
    item->state = TrayItem::State::Failed;
    item->error = result.error().message;
  }
  return true;
}

bool Tray::remove(std::uint64_t tray_id) {
  return std::erase_if(items_,
                       [tray_id](const TrayItem &item) { return item.tray_id == tray_id; }) > 0;
}

std::string display_name(const std::filesystem::path &path) {
  const auto name = path.filename();
  const std::string text = name.string();
  // A path such as "/" or "docs/" has an empty last component.
  if (text.empty() || text == "." || text == "..") {
    return "file";
  }
  // The round trip through QString is what replaces invalid bytes.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

std::uint64_t file_size(const std::filesystem::path &path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // The error_code overload reports failure without throwing and returns the largest value, which
  // must not be shown as a size. A result of 0 can therefore also mean an empty file.
  return error ? 0 : static_cast<std::uint64_t>(size);
}

std::string status_text(const TrayItem &item) {
  switch (item.state) {
  case TrayItem::State::Uploading:
    return i18n::t("Uploading…");
  case TrayItem::State::Ready:
    return format::format_size(item.size);
  case TrayItem::State::Failed:
    return item.error;
  }
  return {};
}

int TrayModel::rowCount(const QModelIndex &parent) const {
  // A list has no children, so a valid parent gets 0 rows.
  return parent.isValid() ? 0 : static_cast<int>(tray_.items().size());
}

QVariant TrayModel::data(const QModelIndex &index, int role) const {
  // The bound is the tray's present size, so a row removed before the views were reset reads as an
  // empty value instead of past the end.
  if (!index.isValid() || index.row() >= rowCount()) {
    return {};
  }
  const TrayItem &item = tray_.items()[static_cast<std::size_t>(index.row())];
  switch (role) {
  case TrayId:
    return QVariant::fromValue(static_cast<qulonglong>(item.tray_id));
  case Name:
    return QString::fromStdString(item.name);
  case Status:
    return QString::fromStdString(status_text(item));
  case Failed:
    return item.state == TrayItem::State::Failed;
  case Uploading:
    return item.state == TrayItem::State::Uploading;
  case RemoveId:
    return QStringLiteral("tray-remove-%1").arg(item.tray_id);
  default:
    return {};
  }
}

QHash<int, QByteArray> TrayModel::roleNames() const {
  return {{TrayId, "trayId"}, {Name, "name"},           {Status, "status"},
          {Failed, "failed"}, {Uploading, "uploading"}, {RemoveId, "removeId"}};
}

void TrayModel::refresh() {
  // The tray has already changed when this runs, so nothing stands between the two calls; the
  // reset only makes the views ask for everything again.
  beginResetModel();
  endResetModel();
}

QString portal_request_path(const QString &unique_name, const QString &token) {
  // An element of a D-Bus object path may hold only letters, digits and underscores, so the colon
  // and dots of the unique name cannot stay.
  QString sender = unique_name.startsWith(QLatin1Char(':')) ? unique_name.mid(1) : unique_name;
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') +
         token;
}

// Other errors, such as a reply that timed out, give false: the pick then ends without the
// fallback and without a callback.
bool portal_missing(QDBusError::ErrorType error) {
  switch (error) {
  case QDBusError::Disconnected:
  case QDBusError::NoServer:
  case QDBusError::ServiceUnknown:
  case QDBusError::UnknownObject:
  case QDBusError::UnknownInterface:
  case QDBusError::UnknownMethod:
    return true;
  default:
    return false;
  }
}

std::vector<std::filesystem::path> local_paths(const QList<QUrl> &urls) {
  std::vector<std::filesystem::path> paths;
  for (const QUrl &url : urls) {
    if (url.isLocalFile()) {
      paths.emplace_back(url.toLocalFile().toStdString());
    }
  }
  return paths;
}

std::vector<std::filesystem::path> portal_paths(unsigned response, const QVariantMap &results) {
  std::vector<std::filesystem::path> paths;
  if (response != 0) {
    return paths;
  }
  // A missing "uris" entry reads as an empty list, which the caller treats like a cancelled
  // dialog.
  for (const auto &uri : results.value(QStringLiteral("uris")).toStringList()) {
    const QUrl url(uri);
    if (url.isLocalFile()) {
      paths.emplace_back(url.toLocalFile().toStdString());
    }
  }
  return paths;
}

namespace {

// Waits for the portal's Response signal on the request object the call returned.
class PortalRequest : public QObject {
  Q_OBJECT

 public:
  // The asking object is the parent, so destroying it also destroys the request, and the callback
  // is not called after that.
  PortalRequest(FilePicker::Picked picked, QObject *parent)
      : QObject(parent), picked_(std::move(picked)) {}

 public slots:
  void response(uint code, const QVariantMap &results) {
    auto paths = portal_paths(code, results);
    // An empty answer is not passed on, so the callback can count on at least one path.
    if (!paths.empty()) {
      picked_(std::move(paths));
    }
    // A request gets one answer. Deletion is deferred because the object is still running its own
    // slot, and it also ends the signal subscription.
    deleteLater();
  }

 private:
  FilePicker::Picked picked_;
};

class PortalPicker : public FilePicker {
 public:
  explicit PortalPicker(Fallback fallback) : fallback_(std::move(fallback)) {}

  void pick(QObject *context, Picked picked) override {
    const QString desktop = QStringLiteral("org.freedesktop.portal.Desktop");
    const QString interface = QStringLiteral("org.freedesktop.portal.Request");
    const QString signal = QStringLiteral("Response");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      if (fallback_) {
        fallback_(context, std::move(picked));
      }
      return;
    }
    // Subscribed first, on the path the handle token gives, then called.
    const QString token = QStringLiteral("dwen") + QString::number(++requests_);
    // For the unique name ":1.42" the first pick uses the token "dwen1" and waits on a path ending
    // in "/1_42/dwen1".
    const QString expected = portal_request_path(bus.baseService(), token);
    // The request takes a copy of the callback, because the original is kept for the fallback in
    // the reply handler below.
    auto *request = new PortalRequest(picked, context);
    bus.connect(desktop, expected, interface, signal, request, SLOT(response(uint, QVariantMap)));

    auto call = QDBusMessage::createMethodCall(
        desktop, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("multiple"), true);
    options.insert(QStringLiteral("directory"), false);
    // The two empty strings are the parent window and the title: the dialog is tied to no window
    // and the portal words its own title.
    call << QString() << QString() << options;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), request);
    // The request can be gone before the call's reply is handled, through an early Response or the
    // end of the asking object. These pointers turn null then, where plain ones would dangle.
    QPointer<PortalRequest> guard(request);
    QPointer<QObject> asker(context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request,
                     [watcher, guard, asker, expected, desktop, interface, signal,
                      fallback = fallback_, picked = std::move(picked)]() mutable {
                       // Deletion waits for the event loop, so the watcher can still be read on
                       // the next line.
                       watcher->deleteLater();
                       const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                       if (guard.isNull()) {
                         return;
                       }
                       QDBusConnection bus = QDBusConnection::sessionBus();
                       if (reply.isError()) {
                         // A failed call brings no Response, so the subscription and the request
                         // are given up here.
                         bus.disconnect(desktop, expected, interface, signal, guard.data(),
                                        SLOT(response(uint, QVariantMap)));
                         guard->deleteLater();
                         // No portal here: Qt's own dialog asks instead.
                         if (portal_missing(reply.error().type()) && fallback && !asker.isNull()) {
                           fallback(asker.data(), std::move(picked));
                         }
                         return;
                       }
                       // A portal older than handle tokens answers on a path of its own.
                       const QString path = reply.value().path();
                       if (path != expected) {
                         // The same request and slot move to the path the portal returned;
                         // otherwise its answer would not be heard.
                         bus.disconnect(desktop, expected, interface, signal, guard.data(),
                                        SLOT(response(uint, QVariantMap)));
                         bus.connect(desktop, path, interface, signal, guard.data(),
                                     SLOT(response(uint, QVariantMap)));
                       }
                     });
  }

 private:
  Fallback fallback_;
  // Counts picks, so that two open dialogs of this picker wait on different paths.
  std::uint64_t requests_ = 0;
};

}  // namespace

std::unique_ptr<FilePicker> portal_picker(Fallback fallback) {
  return std::make_unique<PortalPicker>(std::move(fallback));
}

}  // namespace dwen::composer_files

#include "composer_files.moc"
