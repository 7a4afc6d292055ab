// Thumbnails a server or sender can put into a message: read from their data URLs only while
// that is cheap, refused when larger than any thumbnail a client makes, and decoded off the UI
// thread, so that a message of huge pictures leaves the window drawing.
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dwen/testing/qt_wait.hpp"
#include "fake_effects.hpp"
#include "workspace/previews.hpp"

namespace dwen::workspace {
namespace {

using namespace testing;
using dwen::testing::wait_until;

std::string encoded(int width, int height, const char *format,
                    QImage::Format pixels = QImage::Format_RGB32) {
  QImage image(width, height, pixels);
  image.fill(Qt::white);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << width << "x" << height << " " << format;
  return bytes.toStdString();
}

std::string data_url(const std::string &mime, const std::string &bytes) {
  return "data:" + mime + ";base64," + QByteArray::fromStdString(bytes).toBase64().toStdString();
}

core::conversation::FileEntry file(std::int64_t id, std::string thumb) {
  core::conversation::FileEntry f;
  f.id = id;
  f.name = "picture.png";
  f.mime = "image/png";
  f.width = 5600;
  f.height = 5600;
  f.thumb = std::move(thumb);
  return f;
}

// A huge picture that costs little to send: one colour, one bit a pixel.
const std::string &huge_png() {
  static const std::string bytes = encoded(5600, 5600, "PNG", QImage::Format_Mono);
  return bytes;
}

TEST(Previews, ThumbnailsLargerThanAnyClientMakesAreRefusedBeforeDecoding) {
  struct Case {
    const char *what;
    std::string mime;
    std::string bytes;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"a small PNG", "image/png", encoded(2, 2, "PNG"), true},
      {"a small JPEG", "image/jpeg", encoded(40, 30, "JPEG"), true},
      {"a thumbnail at the bound", "image/jpeg", encoded(400, 400, "JPEG"), true},
      {"5600 x 5600 pixels in a few kilobytes", "image/png", huge_png(), false},
      {"one side too long", "image/png", encoded(401, 10, "PNG", QImage::Format_Mono), false},
      {"the other side too long", "image/jpeg", encoded(10, 4000, "JPEG"), false},
      {"a PNG that calls itself a JPEG", "image/jpeg", encoded(2, 2, "PNG"), false},
      {"a BMP that calls itself a JPEG", "image/jpeg", encoded(2, 2, "BMP"), false},
      {"no picture at all", "image/png", "not a picture", false},
  };
  for (const auto &c : cases) {
    const auto thumbnail = thumbnail_of(file(1, data_url(c.mime, c.bytes)));
    ASSERT_TRUE(thumbnail.has_value()) << c.what;
    const QImage image = decode_preview(*thumbnail);
    EXPECT_EQ(!image.isNull(), c.shown) << c.what;
    if (!image.isNull()) {
      EXPECT_LE(image.width(), max_preview_side) << c.what;
      EXPECT_LE(image.height(), max_preview_side) << c.what;
    }
  }
}

TEST(Previews, DataUrlsLargerThanAThumbnailAreNotEvenRead) {
  // A JPEG decoder reads a picture and ignores what follows its end: a small picture with a
  // quarter of a megabyte after it would decode.
  const std::string padded = encoded(2, 2, "JPEG") + std::string(max_preview_bytes, '\0');
  struct Case {
    const char *what;
    std::optional<std::string> thumb;
  };
  const std::vector<Case> cases = {
      {"bytes past the bound", data_url("image/jpeg", padded)},
      {"a data URL of megabytes", "data:image/jpeg;base64," + std::string(4 << 20, 'A')},
      {"malformed base64", "data:image/png;base64,!!!"},
      {"no data URL", "https://example.com/x.png"},
      {"an empty one", "data:image/png;base64,"},
      {"none", std::nullopt},
  };
  for (const auto &c : cases) {
    auto f = file(1, "");
    f.thumb = c.thumb;
    EXPECT_FALSE(thumbnail_of(f).has_value()) << c.what;
  }
  const auto at_bound =
      thumbnail_of(file(1, data_url("image/jpeg", padded.substr(0, max_preview_bytes))));
  ASSERT_TRUE(at_bound.has_value());
  EXPECT_FALSE(decode_preview(*at_bound).isNull()) << "what fits the bound still shows";
}

struct PreviewList : ::testing::Test {
  MessageList list;
  QSignalSpy changed{&list, &QAbstractItemModel::dataChanged};

  static MessageListEntry with_files(std::int64_t id,
                                     std::vector<core::conversation::FileEntry> files) {
    MessageBody::Rich body;
    body.text = "look";
    body.files = std::move(files);
    return message_entry(message(id, 10), MessageBody{body});
  }
  const MessageListEntry &held(std::int64_t id) { return *list.find(id); }
};

// Five 5600 x 5600 thumbnails in one message blanked the window while they decoded.
TEST_F(PreviewList, HugeThumbnailsInOneMessageBecomeCardsWithoutDecodingOnTheUiThread) {
  std::vector<core::conversation::FileEntry> files;
  for (std::int64_t id = 1; id <= 5; ++id) {
    files.push_back(file(id, data_url("image/png", huge_png())));
  }
  files.push_back(file(6, data_url("image/png", encoded(4, 4, "PNG"))));
  list.insert_sorted(with_files(7, files));

  // Nothing is decoded on the way in: each picture waits in its box.
  ASSERT_EQ(held(7).previews.size(), 6u);
  for (const auto &[id, image] : held(7).previews) {
    EXPECT_TRUE(image.isNull()) << "file " << id << " was decoded on the UI thread";
  }
  ASSERT_TRUE(wait_until([&] { return held(7).previews.size() == 1; }))
      << "the decoding does not come back";
  EXPECT_EQ(held(7).previews.count(6), 1u);
  EXPECT_EQ(held(7).previews.at(6).size(), QSize(4, 4));
  EXPECT_GE(changed.count(), 1) << "views are not told";
}

TEST_F(PreviewList, ANewerCopyWithTheSamePicturesKeepsThemAndOtherPicturesDecodeAgain) {
  const auto red = data_url("image/png", encoded(3, 3, "PNG"));
  list.insert_sorted(with_files(7, {file(1, red)}));
  ASSERT_TRUE(wait_until([&] { return !held(7).previews.at(1).isNull(); }));

  // A reaction or an edit brings the message again: its picture stays drawn.
  list.insert_sorted(with_files(7, {file(1, red)}));
  ASSERT_EQ(held(7).previews.count(1), 1u);
  EXPECT_FALSE(held(7).previews.at(1).isNull());

  // Another picture under the same file id is decoded anew.
  list.insert_sorted(with_files(7, {file(1, data_url("image/png", encoded(5, 2, "PNG")))}));
  EXPECT_TRUE(held(7).previews.at(1).isNull());
  ASSERT_TRUE(wait_until([&] { return !held(7).previews.at(1).isNull(); }));
  EXPECT_EQ(held(7).previews.at(1).size(), QSize(5, 2));
}

TEST_F(PreviewList, ADecodingThatEndsAfterItsEntryWasReplacedIsDropped) {
  list.insert_sorted(with_files(7, {file(1, data_url("image/png", encoded(3, 3, "PNG")))}));
  const std::uint64_t first = held(7).previews_job;
  ASSERT_NE(first, 0u);
  list.insert_sorted(with_files(7, {file(1, data_url("image/png", encoded(6, 6, "PNG")))}));
  ASSERT_NE(held(7).previews_job, first);
  list.previews_decoded(7, first, {{1, QImage(3, 3, QImage::Format_RGB32)}});
  EXPECT_TRUE(held(7).previews.at(1).isNull()) << "the first copy's picture was put in";
  ASSERT_TRUE(wait_until([&] { return !held(7).previews.at(1).isNull(); }));
  EXPECT_EQ(held(7).previews.at(1).size(), QSize(6, 6));
  list.previews_decoded(99, first, {});  // an entry that is not held: nothing happens
}

}  // namespace
}  // namespace dwen::workspace
