// A message's files: the box a picture is fitted into, the card of any other file, and the two
// downloads behind a click (a picture opened from the private picture folder, a file saved under
// a free name in the download folder and shown in the file manager). Fetching, opening and
// writing the sealed file is the core's download; this chooses where and hands the result on.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QSize>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dwen/core/api/api.hpp"
#include "dwen/core/conversation/conversation.hpp"

namespace dwen::message_files {

using core::conversation::FileEntry;

// The picture's box: its size (400 × 300 when unknown, sides below 1 counting as 1) scaled to
// fit 360 × 280 and never enlarged.
QSize picture_box(std::optional<std::int64_t> width, std::optional<std::int64_t> height);

// The icon of a file card by the kind of its media type: "image", "video", "volume" or "file".
std::string_view kind_icon(std::string_view mime);

// "Save {name} to Downloads".
std::string card_tooltip(std::string_view name);
// The size text of a card; a negative size counts as 0.
std::string card_size(std::int64_t size);

// Where saved files go: the desktop's download folder (XDG_DOWNLOAD_DIR of the user's folder
// settings, else ~/Downloads) when it is there, else the home folder; never a shared one.
std::filesystem::path download_folder();

// "Could not open the file: {error}".
std::string failure_text(std::string_view error);

// What the desktop does with a finished download. The outcome is not reported back.
class FilePlatform {
 public:
  virtual ~FilePlatform() = default;
  // Opens a file with the default application for its type.
  virtual void open(const std::filesystem::path &path) = 0;
  // Shows a file in the file manager.
  virtual void reveal(const std::filesystem::path &path) = 0;
};

// The desktop's own: Qt's URL opener for a local file, and the file manager's ShowItems over
// the session bus (called without waiting for its answer).
std::unique_ptr<FilePlatform> desktop_platform();

// Starts downloads for the rows of one list. Every click starts its own download; a result for
// a Downloads that is gone is dropped.
class Downloads : public QObject {
  Q_OBJECT

 public:
  explicit Downloads(QObject *parent = nullptr);
  ~Downloads() override;

  void set_context(core::api::ApiCtx ctx) { ctx_ = std::move(ctx); }
  void set_platform(std::unique_ptr<FilePlatform> platform);
  // The folder cards save into (the download folder unless a test sets another).
  void set_save_folder(std::optional<std::filesystem::path> folder) {
    save_folder_ = std::move(folder);
  }

  // A picture: into the private picture folder, kept only when its bytes are a picture, then
  // opened.
  void open_picture(const FileEntry &file);
  // A card: saved under the first free name, then shown in the file manager.
  void save_file(const FileEntry &file);

 signals:
  // A download failed: "Could not open the file: {error}".
  void failed(const QString &text);
  // A download finished and was handed to the platform.
  void finished(const QString &path);

 private:
  void done(const core::api::Result<std::filesystem::path> &result, bool reveal);

  core::api::ApiCtx ctx_;
  std::unique_ptr<FilePlatform> platform_;
  std::optional<std::filesystem::path> save_folder_;
};

}  // namespace dwen::message_files
