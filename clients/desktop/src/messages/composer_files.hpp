// The composer's tray of attachments: one item per picked file, each uploading on its own
// through the core's upload job, and the file chooser that picks them.
#pragma once

#include <QAbstractListModel>
#include <QDBusError>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dwen/core/api/api.hpp"
#include "dwen/core/conversation/conversation.hpp"

namespace dwen::composer_files {

using core::conversation::FileEntry;

struct TrayItem {
  enum class State : std::uint8_t { Uploading, Ready, Failed };
  State state = State::Uploading;
  std::optional<FileEntry> file;  // Ready: what the message carries
  std::string error;              // Failed: the failure's user text
  std::string name;               // shown
  std::uint64_t size = 0;         // as the file system reported it when picked
  std::uint64_t tray_id = 0;
  friend bool operator==(const TrayItem &, const TrayItem &) = default;
};

// The items in the order they were added. Tray ids come from a counter kept for the tray's life,
// so an id is never given twice: the upload of a removed item can never land on a newer one.
class Tray {
 public:
  const std::vector<TrayItem> &items() const { return items_; }
  bool empty() const { return items_.empty(); }

  // A new Uploading item at the end; gives its id.
  std::uint64_t add(std::string name, std::uint64_t size);
  // A Ready item at the end (a draft given back after a failed send); gives its id.
  std::uint64_t add_ready(FileEntry file, std::uint64_t size);
  // An upload's result: applied only to an item of that id that is still uploading. Gives
  // whether it was applied.
  bool record(std::uint64_t tray_id, const core::api::Result<FileEntry> &result);
  // Removes the item of that id (its upload goes on; its result will find nothing).
  bool remove(std::uint64_t tray_id);
  void clear() { items_.clear(); }

 private:
  std::vector<TrayItem> items_;
  std::uint64_t next_id_ = 0;
};

// The name the tray shows for a picked path: its last component (invalid bytes as U+FFFD), or
// "file" when it has none ("..", a root).
std::string display_name(const std::filesystem::path &path);
// The picked file's length, links followed; 0 when the file system cannot tell.
std::uint64_t file_size(const std::filesystem::path &path);

// The text under an item's name: "Uploading…", the size, or the failure.
std::string status_text(const TrayItem &item);

// The tray as QML lists it.
class TrayModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { TrayId = Qt::UserRole + 1, Name, Status, Failed, Uploading, RemoveId };
  explicit TrayModel(const Tray &tray, QObject *parent = nullptr)
      : QAbstractListModel(parent), tray_(tray) {}
  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  // The tray changed: every row is read again.
  void refresh();

 private:
  const Tray &tray_;
};

// The platform's file chooser: files only, several at once, no prompt. The answer comes later
// through the callback, with the picked paths, or never (cancelled, failed, no answer).
class FilePicker {
 public:
  using Picked = std::function<void(std::vector<std::filesystem::path>)>;
  virtual ~FilePicker() = default;
  virtual void pick(QObject *context, Picked picked) = 0;
};

// Whether a failed call means there is no portal to ask (no session bus, no portal service, no
// file chooser there), so that Qt's own file dialog is used instead.
bool portal_missing(QDBusError::ErrorType error);

// The desktop portal's FileChooser over the session bus. Without a portal the request goes to
// `fallback` (Qt's own file dialog), with the same callback.
using Fallback = std::function<void(QObject *context, FilePicker::Picked picked)>;
std::unique_ptr<FilePicker> portal_picker(Fallback fallback = {});

// The local files among the URLs a file dialog chose.
std::vector<std::filesystem::path> local_paths(const QList<QUrl> &urls);

// The object path of the portal request a call with this handle token makes, for the bus
// connection of that unique name (":1.42" and "dwen7" give
// "/org/freedesktop/portal/desktop/request/1_42/dwen7"): its Response is subscribed to before
// the call, so that an answer that comes at once is never missed.
QString portal_request_path(const QString &unique_name, const QString &token);

// The portal's answer: the local paths of "uris" when the response code is 0, else nothing.
std::vector<std::filesystem::path> portal_paths(unsigned response, const QVariantMap &results);

}  // namespace dwen::composer_files
