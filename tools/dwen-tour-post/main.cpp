// Posts a message with a picture and a file into a demo server's conversation as one of its
// seeded people, the way the client does: signs in, seals and uploads each file with the core's
// upload job and sends the text with them. The tour uses it to put attachments on screen.
//
//   dwen-tour-post <server> <email> <conversation name> <text>
//
// The picture (a 640 × 400 gradient, "offsite.png") and the file ("notes.txt") are made in a
// temporary folder that is removed again.
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/files/uploads.hpp"
#include "dwen/core/session/bootstrap.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/run.hpp"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include <boost/asio/thread_pool.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int fail(const std::string &what) {
  std::fprintf(stderr, "dwen-tour-post: %s\n", what.c_str());
  return 1;
}

bool make_picture(const fs::path &path) {
  QImage image(640, 400, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, 400);
  sky.setColorAt(0, QColor(0x4a, 0x7b, 0xd0));
  sky.setColorAt(1, QColor(0xf2, 0xb4, 0x7e));
  painter.fillRect(image.rect(), sky);
  painter.setBrush(QColor(0x2d, 0x4a, 0x3e));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPoint(160, 470), 360, 160);
  painter.drawEllipse(QPoint(520, 480), 300, 150);
  painter.end();
  return image.save(QString::fromStdString(path.string()), "PNG");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    return fail("usage: dwen-tour-post <server> <email> <conversation name> <text>");
  }
  const std::string url = argv[1], email = argv[2], name = argv[3], text = argv[4];

  std::string pattern = (fs::temp_directory_path() / "dwen-tour-post-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("no temporary folder");
  }
  const fs::path folder = pattern;
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{folder};
  if (!make_picture(folder / "offsite.png")) {
    return fail("the picture could not be written");
  }
  std::ofstream(folder / "notes.txt")
      << "Offsite notes\n\n- Release on Friday\n- Review the keyring\n";

  try {
    dwen::testing::Runner run;
    boost::asio::thread_pool blocking(1);
    const auto person = dwen::testing::sign_in_demo(run, url, email);
    const auto boot = run(dwen::core::session::get_bootstrap(person.ctx, "/api/v1/bootstrap"));
    if (!boot) {
      return fail("bootstrap: " + boot.error().message);
    }
    std::optional<std::int64_t> conversation;
    for (const auto &c : boot->conversations) {
      if (c.name == name) {
        conversation = c.id;
      }
    }
    if (!conversation) {
      return fail("no conversation named " + name);
    }
    std::vector<dwen::core::conversation::FileEntry> files;
    for (const char *file : {"offsite.png", "notes.txt"}) {
      auto uploaded = run(dwen::core::uploads::upload_file(person.ctx, folder / file, file, folder,
                                                           blocking.get_executor()));
      if (!uploaded) {
        return fail(std::string("uploading ") + file + ": " + uploaded.error().message);
      }
      files.push_back(std::move(*uploaded));
    }
    auto sent = run(dwen::core::conversation::send_message(
        person.ctx, person.keys, *conversation, std::nullopt, false, text, std::move(files), {}));
    if (!sent) {
      return fail("sending: " + sent.error().message);
    }
    std::printf("dwen-tour-post: message %lld\n", static_cast<long long>(sent->id));
  } catch (const std::exception &e) {
    return fail(e.what());
  }
  return 0;
}
