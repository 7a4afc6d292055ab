#include "messages/message_files.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

#include "dwen/core/files/uploads.hpp"
#include "dwen/i18n/i18n.hpp"
#include "shell/format.hpp"
#include "shell/io.hpp"

namespace dwen::message_files {

QSize picture_box(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
  const double w = width ? double(std::max<std::int64_t>(*width, 1)) : 400.0;
  const double h = height ? double(std::max<std::int64_t>(*height, 1)) : 300.0;
  const double scale = std::min({360.0 / w, 280.0 / h, 1.0});
  // A very long or very tall picture keeps at least 1 px of its short side, so it never
  // vanishes.
  return {std::max(static_cast<int>(w * scale), 1), std::max(static_cast<int>(h * scale), 1)};
}

std::string_view kind_icon(std::string_view mime) {
  const auto kind = core::uploads::media_kind(mime);
  if (kind == "image") {
    return "image";
  }
  if (kind == "video") {
    return "video";
  }
  if (kind == "audio") {
    return "volume";
  }
  return "file";
}

std::string card_tooltip(std::string_view name) {
  return i18n::fill_placeholders(i18n::t("Save {name} to Downloads"), {{"name", name}});
}

std::string card_size(std::int64_t size) {
  return format::format_size(size < 0 ? 0 : static_cast<std::uint64_t>(size));
}

std::filesystem::path download_folder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  std::error_code error;
  if (!downloads.isEmpty() && std::filesystem::is_directory(downloads.toStdString(), error)) {
    return downloads.toStdString();
  }
  // Never a temporary folder: other people on the machine may read it, and it is emptied.
  return QDir::homePath().toStdString();
}

std::string failure_text(std::string_view error) {
  return i18n::fill_placeholders(i18n::t("Could not open the file: {error}"), {{"error", error}});
}

namespace {

class DesktopPlatform : public FilePlatform {
 public:
  void open(const std::filesystem::path &path) override {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
  }
  void reveal(const std::filesystem::path &path) override {
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("ShowItems"));
    // A URI as the interface takes it: every space and non-ASCII byte percent-encoded (the
    // default text form decodes them again and is no URI for such names).
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path.string()))
                            .toString(QUrl::FullyEncoded)}
         << QString();
    QDBusConnection::sessionBus().asyncCall(call);
  }
};

}  // namespace

std::unique_ptr<FilePlatform> desktop_platform() {
  return std::make_unique<DesktopPlatform>();
}

Downloads::Downloads(QObject *parent) : QObject(parent), platform_(desktop_platform()) {}

Downloads::~Downloads() = default;

void Downloads::set_platform(std::unique_ptr<FilePlatform> platform) {
  platform_ = std::move(platform);
}

void Downloads::open_picture(const FileEntry &file) {
  io::run_io(this,
             core::uploads::download_picture(ctx_, file.id, file.key,
                                             io::io_runtime().blocking().get_executor()),
             [this](core::api::Result<std::filesystem::path> result) { done(result, false); });
}

void Downloads::save_file(const FileEntry &file) {
  // The free name is taken by the job when the file is complete, with an exclusive create, so
  // two saves of files of one name never write over each other.
  io::run_io(this,
             core::uploads::download_file(
                 ctx_, file.id, file.key, save_folder_.value_or(download_folder()),
                 core::uploads::safe_file_name(file.name), core::uploads::Placement::FreeName,
                 io::io_runtime().blocking().get_executor()),
             [this](core::api::Result<std::filesystem::path> result) { done(result, true); });
}

void Downloads::done(const core::api::Result<std::filesystem::path> &result, bool reveal) {
  if (!result) {
    emit failed(QString::fromStdString(failure_text(result.error().message)));
    return;
  }
  if (platform_) {
    if (reveal) {
      platform_->reveal(*result);
    } else {
      platform_->open(*result);
    }
  }
  emit finished(QString::fromStdString(result->string()));
}

}  // namespace dwen::message_files
