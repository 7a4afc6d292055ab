// Drives the real program through one step file and writes screenshots of what it shows.
//
//   dwen-tour <steps file>
//
// Environment: DWEN_TOUR_OUT (the folder of the PNGs), DWEN_TOUR_SCHEME ("light" or "dark",
// chosen in the app before the first step and kept in its profile); ${NAME} in a step is the
// environment variable NAME. Steps, one a line ("#" starts a comment):
//
//   wait <id>              until an element of that objectName is visible (15 s at most)
//   wait-text <id> <text>  until its `text` holds the text
//   click <id>             a left click in its middle
//   type <id> <text>       focus the input, select what it holds and type the text over it
//   key <id> <key>         focus the element and press Return, Shift+Return or Escape
//   hover <id>             move the pointer to its middle
//   shot <name>            the window to {DWEN_TOUR_OUT}/{name}-{scheme}.png
//   size <width> <height>  resize the window (the window's minimum still holds) and wait for
//                          the size to arrive
//   reveal <id>            scroll the list or area that holds the element until it shows
//                          whole (as a person scrolls a card that is taller than the window)
//   restart                close the window and start the program again (same profile)
//   sh <command>           run a shell command and wait for it
//   answer-files <id> <path>...
//                          the file chooser of the composer whose input has that id answers
//                          these paths from now on (the tour cannot drive the desktop's chooser)
//
// An element id names a visible element; ids with spaces (the sign-in tabs) are taken whole.
#include "messages/composer.hpp"
#include "shell/window.hpp"

#include "dwen/core/api/api.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/testing/quick_drive.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace {

bool shown(QQuickItem *item) {
  for (QQuickItem *at = item; at != nullptr; at = at->parentItem()) {
    if (!at->isVisible() || at->opacity() <= 0) {
      return false;
    }
  }
  return item->width() > 0 && item->height() > 0;
}

QQuickItem *find_shown(QQuickItem *root, const QString &name) {
  if (root->objectName() == name && shown(root)) {
    return root;
  }
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = find_shown(child, name)) {
      return found;
    }
  }
  return nullptr;
}

QString expand(QString text) {
  static const QRegularExpression variable(QStringLiteral(R"(\$\{([A-Za-z0-9_]+)\})"));
  for (auto match = variable.match(text); match.hasMatch(); match = variable.match(text)) {
    text.replace(match.capturedStart(), match.capturedLength(),
                 qEnvironmentVariable(match.captured(1).toLatin1().constData()));
  }
  return text;
}

// The file chooser's stand-in: every request gets the same paths.
class AnsweringPicker : public dwen::composer_files::FilePicker {
 public:
  explicit AnsweringPicker(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
  void pick(QObject * /*context*/, Picked picked) override { picked(paths_); }

 private:
  std::vector<std::filesystem::path> paths_;
};

class Tour {
 public:
  Tour(QString out, QString scheme) : out_(std::move(out)), scheme_(std::move(scheme)) {}

  bool start() {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    window_ = dwen::app::start_app(*engine_);
    if (window_ == nullptr || !settle([this] { return window_->isExposed(); })) {
      return fail("the window did not show");
    }
    // The app view comes with the views, once the first frame is out.
    const auto app = [this] { return window_->property("app").value<QObject *>(); };
    if (!settle([&] { return app() != nullptr; })) {
      return fail("the views did not load");
    }
    // The stored accounts are read off the UI thread and bring their own theme: the tour's
    // scheme is chosen once they are in.
    if (!settle([&] { return app()->property("loaded").toBool(); })) {
      return fail("the stored accounts were not read");
    }
    QMetaObject::invokeMethod(app(), "on_theme_chosen", Q_ARG(QString, scheme_));
    return true;
  }

  bool run(const QString &line) {
    const QString command = line.section(' ', 0, 0);
    const QString rest = expand(line.section(' ', 1));
    if (command == "wait") {
      return settle([&] { return item(rest) != nullptr; }) || fail("no element " + rest);
    }
    if (command == "wait-text") {
      const QString id = rest.section(' ', 0, 0);
      const QString text = rest.section(' ', 1);
      return settle([&] {
               QQuickItem *at = item(id);
               return at != nullptr && at->property("text").toString().contains(text);
             }) ||
             fail(id + " never read " + text);
    }
    if (command == "click") {
      QQuickItem *at = wait_for(rest);
      if (at == nullptr) {
        return fail("nothing to click: " + rest);
      }
      if (!dwen::testing::settle(window_, at, std::chrono::seconds(15))) {
        return fail(rest + " never stood still");
      }
      const QPointF middle = at->mapToScene(QPointF(at->width() / 2, at->height() / 2));
      QTest::mouseClick(window_, Qt::LeftButton, {}, middle.toPoint());
      return true;
    }
    if (command == "type") {
      const QString id = rest.section(' ', 0, 0);
      QQuickItem *at = wait_for(id);
      if (at == nullptr) {
        return fail("nothing to type into: " + id);
      }
      at->forceActiveFocus();
      QMetaObject::invokeMethod(at, "selectAll");
      dwen::testing::send_text(window_, rest.section(' ', 1));
      return true;
    }
    if (command == "key") {
      const QString id = rest.section(' ', 0, 0);
      const QString name = rest.section(' ', 1);
      QQuickItem *at = wait_for(id);
      if (at == nullptr) {
        return fail("nothing to press a key in: " + id);
      }
      at->forceActiveFocus();
      const bool shift = name.startsWith("Shift+");
      const QString key = shift ? name.mid(6) : name;
      const int code = key == "Return" ? Qt::Key_Return : key == "Escape" ? Qt::Key_Escape : 0;
      if (code == 0) {
        return fail("unknown key: " + name);
      }
      QTest::keyClick(window_, Qt::Key(code), shift ? Qt::ShiftModifier : Qt::NoModifier);
      return true;
    }
    if (command == "answer-files") {
      const QString id = rest.section(' ', 0, 0);
      QQuickItem *input = wait_for(id);
      QQuickItem *box = input;
      while (box != nullptr && box->property("inputName").toString() != id) {
        box = box->parentItem();
      }
      auto *composer = box == nullptr ? nullptr
                                      : qobject_cast<dwen::composer::Composer *>(
                                            box->property("composer").value<QObject *>());
      if (composer == nullptr) {
        return fail("no composer behind " + id);
      }
      std::vector<std::filesystem::path> paths;
      for (const QString &path : rest.section(' ', 1).split(' ', Qt::SkipEmptyParts)) {
        paths.emplace_back(path.toStdString());
      }
      composer->set_picker(std::make_unique<AnsweringPicker>(std::move(paths)));
      return true;
    }
    if (command == "hover") {
      QQuickItem *at = wait_for(rest);
      if (at == nullptr) {
        return fail("nothing to hover: " + rest);
      }
      const QPointF middle = at->mapToScene(QPointF(at->width() / 2, at->height() / 2));
      QTest::mouseMove(window_, middle.toPoint());
      return true;
    }
    if (command == "shot") {
      // A few frames, so that images, fonts and bindings have settled.
      for (int i = 0; i < 5; ++i) {
        window_->update();
        QTest::qWait(60);
      }
      const QString path = out_ + "/" + rest + "-" + scheme_ + ".png";
      if (!window_->grabWindow().save(path)) {
        return fail("could not write " + path);
      }
      std::printf("tour: %s\n", qPrintable(path));
      return true;
    }
    if (command == "reveal") {
      QQuickItem *at = wait_for(rest);
      if (at == nullptr) {
        return fail("nothing to reveal: " + rest);
      }
      QQuickItem *area = at->parentItem();
      while (area != nullptr && !area->inherits("QQuickFlickable")) {
        area = area->parentItem();
      }
      if (area == nullptr) {
        return fail(rest + " is in no scrolled area");
      }
      const auto *content = area->property("contentItem").value<QQuickItem *>();
      if (content == nullptr) {
        return fail(rest + " is in no scrolled area");
      }
      const QPointF top = at->mapToItem(content, QPointF(0, 0));
      const qreal view = area->height();
      const qreal most = std::max<qreal>(area->property("contentHeight").toReal() - view, 0);
      qreal y = area->property("contentY").toReal();
      if (top.y() + at->height() > y + view) {
        y = top.y() + at->height() - view + 16;
      }
      if (top.y() < y) {
        y = top.y() - 16;
      }
      area->setProperty("contentY", std::clamp<qreal>(y, 0, most));
      return true;
    }
    if (command == "size") {
      bool wide = false;
      bool high = false;
      const int width = rest.section(' ', 0, 0).toInt(&wide);
      const int height = rest.section(' ', 1, 1).toInt(&high);
      if (!wide || !high || width <= 0 || height <= 0) {
        return fail("not a size: " + rest);
      }
      const QSize wanted = QSize(width, height).expandedTo(window_->minimumSize());
      window_->resize(wanted);
      return settle([&] { return window_->size() == wanted; }) ||
             fail("the window never took the size " + rest);
    }
    if (command == "restart") {
      // The engine takes its window with it; closing it would quit the application.
      window_ = nullptr;
      engine_.reset();
      QTest::qWait(100);
      return start();
    }
    if (command == "sh") {
      return std::system(rest.toLocal8Bit().constData()) == 0 || fail("failed: " + rest);
    }
    return fail("unknown step: " + line);
  }

 private:
  template <class Done> bool settle(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > 15000) {
        return false;
      }
      QTest::qWait(20);
    }
    return true;
  }

  QQuickItem *item(const QString &id) const { return find_shown(window_->contentItem(), id); }

  QQuickItem *wait_for(const QString &id) {
    settle([&] { return item(id) != nullptr; });
    return item(id);
  }

  bool fail(const QString &why) {
    std::fprintf(stderr, "dwen-tour: %s\n", qPrintable(why));
    return false;
  }

  QString out_;
  QString scheme_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow *window_ = nullptr;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dwen-tour <steps file>\n");
    return 2;
  }
  dwen::core::api::set_client_name(std::string(dwen::app::client_name));
  dwen::i18n::set_locale(dwen::i18n::detect_locale());
  QGuiApplication::setApplicationName(QStringLiteral("Dwen"));
  QGuiApplication::setOrganizationName(QStringLiteral("Kestrum"));
  QGuiApplication application(argc, argv);
  // Closing the window between steps must not end the tour.
  QGuiApplication::setQuitOnLastWindowClosed(false);

  QFile steps(QString::fromLocal8Bit(argv[1]));
  if (!steps.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "dwen-tour: cannot read %s\n", argv[1]);
    return 2;
  }
  const QString out = qEnvironmentVariable("DWEN_TOUR_OUT", QStringLiteral("build/tour"));
  QDir().mkpath(out);
  Tour tour(out, qEnvironmentVariable("DWEN_TOUR_SCHEME", QStringLiteral("light")));
  if (!tour.start()) {
    return 1;
  }
  QTextStream in(&steps);
  int number = 0;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    ++number;
    if (line.isEmpty() || line.startsWith('#')) {
      continue;
    }
    if (!tour.run(line)) {
      std::fprintf(stderr, "dwen-tour: %s:%d: %s\n", argv[1], number, qPrintable(line));
      return 1;
    }
  }
  return 0;
}
