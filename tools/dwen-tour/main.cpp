// Drives the real program through one step file and writes screenshots of what it shows.
//
//   dwen-tour <steps file>
//
// Environment: DWEN_TOUR_OUT (the folder of the PNGs), DWEN_TOUR_SCHEME ("light" or "dark",
// chosen in the app before the first step and kept in its profile), DWEN_TOUR_SCALE (the scale
// the window draws at, as a desktop set to 150 % or 200 %: 1.5 or 2; 1 when unset); ${NAME} in a
// step is the environment variable NAME. Sizes and positions in steps are logical pixels.
// Steps, one a line ("#" starts a comment):
//
//   wait <id>              until an element of that objectName is visible (15 s at most)
//   wait-text <id> <text>  until its `text` holds the text
//   wait-class <class>     until an element of that C++ class (or of one made from it) is
//                          visible: Qt's own dialogs carry no element ids
//   click <id>             a left click in its middle
//   type <id> <text>       focus the input, select what it holds and type the text over it
//   key <id> <key>         focus the element and press Return, Shift+Return or Escape
//   press <key>            press Tab, Shift+Tab, Space, Return or Escape where the keyboard is
//   hover <id>             move the pointer to its middle
//   shot <name>            the window to {DWEN_TOUR_OUT}/{name}-{scheme}.png, at a scale other
//                          than 1 to {name}-{scheme}-x{scale}.png (as "-x1.5"), in the
//                          window's own pixels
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
//
// A step file with the line "# tour: connect" gets, before the program starts, the demo server
// behind a local Connect (dwen-testserver --connect, beside this program): the server is reached
// over QUIC only, the program trusts the Connect's certificates (DWEN_CONNECT_ROOTS), and
// ${DWEN_TOUR_CONNECT} is the Connect's host and ${DWEN_TOUR_CONNECT_NAME} the name it lists
// the server by; the profile lists the Connect, as the demo's does. The Connect stops with the
// tour.
#include "messages/composer.hpp"
#include "shell/window.hpp"

#include "dwen/core/api/api.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/testing/quick_drive.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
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

QQuickItem *find_shown_class(QQuickItem *root, const QByteArray &name) {
  if (root->inherits(name.constData()) && shown(root)) {
    return root;
  }
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = find_shown_class(child, name)) {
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

// The scale asked for: a number from 1 to 4, written without trailing zeros ("1.5", "2").
struct Scale {
  double factor = 1;
  QString text = QStringLiteral("1");
};

std::optional<Scale> read_scale(const QString &given) {
  if (given.isEmpty()) {
    return Scale{};
  }
  bool number = false;
  const double factor = given.toDouble(&number);
  if (!number || !std::isfinite(factor) || factor < 1 || factor > 4) {
    return std::nullopt;
  }
  return Scale{factor, QString::number(factor)};
}

class Tour {
 public:
  Tour(QString out, QString scheme, Scale scale)
      : out_(std::move(out)), scheme_(std::move(scheme)), scale_(std::move(scale)) {}

  bool start() {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    window_ = dwen::app::start_app(*engine_);
    if (window_ == nullptr || !settle([this] { return window_->isExposed(); })) {
      return fail("the window did not show");
    }
    // A desktop's own factor (Xft.dpi, QT_SCREEN_SCALE_FACTORS) would multiply the one asked for.
    if (std::abs(window_->devicePixelRatio() - scale_.factor) > 1e-6) {
      return fail(QStringLiteral("the window draws at a scale of %1, not %2")
                      .arg(window_->devicePixelRatio())
                      .arg(scale_.text));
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

  // A key pressed in the window, wherever the keyboard is: Return, Escape, Tab or Space, with
  // "Shift+" before it for the shifted key.
  bool press(const QString &name) {
    const bool shift = name.startsWith("Shift+");
    const QString key = shift ? name.mid(6) : name;
    const int code = key == "Return"   ? Qt::Key_Return
                     : key == "Escape" ? Qt::Key_Escape
                     : key == "Tab"    ? Qt::Key_Tab
                     : key == "Space"  ? Qt::Key_Space
                                       : 0;
    if (code == 0) {
      return fail("unknown key: " + name);
    }
    QTest::keyClick(window_, Qt::Key(code), shift ? Qt::ShiftModifier : Qt::NoModifier);
    return true;
  }

  bool run(const QString &line) {
    const QString command = line.section(' ', 0, 0);
    const QString rest = expand(line.section(' ', 1));
    if (command == "wait") {
      return settle([&] { return item(rest) != nullptr; }) || fail("no element " + rest);
    }
    if (command == "wait-class") {
      const QByteArray name = rest.toLatin1();
      return settle([&] { return find_shown_class(window_->contentItem(), name) != nullptr; }) ||
             fail("no element of the class " + rest);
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
      return press(name);
    }
    if (command == "press") {
      return press(rest);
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
      const QString suffix = scale_.factor == 1 ? QString() : QStringLiteral("-x") + scale_.text;
      const QString path = out_ + "/" + rest + "-" + scheme_ + suffix + ".png";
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
  Scale scale_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow *window_ = nullptr;
};

// The demo server behind a local Connect, for a step file that asks for it.
class ConnectDemo {
 public:
  ~ConnectDemo() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
      }
    }
  }

  // Starts it and waits (a minute at most: the seeded people sign in first) until it listens;
  // then sets the variables the steps and the program read.
  bool start() {
    if (!dir_.isValid()) {
      return fail("no temporary folder");
    }
    const QString roots = dir_.filePath(QStringLiteral("connect-roots.pem"));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/dwen-testserver"),
        {QStringLiteral("--connect"), QStringLiteral("--roots"), roots, QStringLiteral("0")});
    if (!process_.waitForStarted(10000)) {
      return fail("dwen-testserver --connect did not start");
    }
    QString host, name, file;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
      if (!process_.canReadLine() && !process_.waitForReadyRead(1000)) {
        if (process_.state() == QProcess::NotRunning) {
          return fail("dwen-testserver --connect ended");
        }
        continue;
      }
      while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        const auto after = [&](const QString &head) {
          return line.startsWith(head) ? line.mid(head.size()) : QString();
        };
        if (const QString at = after(QStringLiteral("dwen-testserver connect on "));
            !at.isEmpty()) {
          host = at;
        } else if (const QString at = after(QStringLiteral("dwen-testserver connect roots "));
                   !at.isEmpty()) {
          file = at;
        } else if (const QString at = after(QStringLiteral("dwen-testserver lists "));
                   !at.isEmpty()) {
          name = at;
        } else if (line.startsWith(QStringLiteral("dwen-testserver listening on "))) {
          if (host.isEmpty() || file.isEmpty() || name.isEmpty()) {
            return fail("dwen-testserver --connect did not say where it is");
          }
          // The profile knows the Connect before its first server, as the demo's does.
          dwen::core::vault::Loaded loaded = dwen::core::vault::load_accounts_checked();
          loaded.accounts.connects.push_back(host.toStdString());
          if (loaded.keep_file || !dwen::core::vault::save_accounts(loaded.accounts)) {
            return fail("the profile's accounts file cannot list the Connect");
          }
          qputenv("DWEN_CONNECT_ROOTS", file.toLocal8Bit());
          qputenv("DWEN_TOUR_CONNECT", host.toLocal8Bit());
          qputenv("DWEN_TOUR_CONNECT_NAME", name.toLocal8Bit());
          return true;
        }
      }
    }
    return fail("dwen-testserver --connect did not start listening");
  }

 private:
  static bool fail(const char *why) {
    std::fprintf(stderr, "dwen-tour: %s\n", why);
    return false;
  }

  QTemporaryDir dir_;
  QProcess process_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dwen-tour <steps file>\n");
    return 2;
  }
  dwen::core::api::set_client_name(std::string(dwen::shell::client_name));
  dwen::i18n::set_locale(dwen::i18n::detect_locale());
  const std::optional<Scale> scale = read_scale(qEnvironmentVariable("DWEN_TOUR_SCALE"));
  if (!scale) {
    std::fprintf(stderr, "dwen-tour: DWEN_TOUR_SCALE is a number from 1 to 4, not \"%s\"\n",
                 qPrintable(qEnvironmentVariable("DWEN_TOUR_SCALE").left(40)));
    return 2;
  }
  // Qt reads its scale when the application starts; the tour's is the only one.
  qputenv("QT_SCALE_FACTOR", scale->text.toLatin1());
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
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
  // Before the program starts, so that it reads the Connect's roots from its first request.
  ConnectDemo connect;
  if (QString::fromUtf8(steps.peek(1 << 20))
          .split('\n')
          .contains(QStringLiteral("# tour: connect")) &&
      !connect.start()) {
    return 1;
  }
  Tour tour(out, qEnvironmentVariable("DWEN_TOUR_SCHEME", QStringLiteral("light")), *scale);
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
