/*
 * Runs the QML tests with the app's fonts, theme and engine set up, but with a window shell that
 * only counts what it is asked to do. The setup object prepares the application first and then
 * each engine, giving the tests the shell, the fixtures and the scale as context properties. Tests
 * set the shell's layout and decorations, act on the frame and read the counters.
 */
#include "shell/window.hpp"
#include "shell/assets.hpp"
#include "shell/chrome.hpp"
#include "shell/theme.hpp"

#include "app_fixtures.hpp"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

// Refers to the plugin by name so that a static link keeps it and its types are registered.
Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace {

// Records the platform calls of the frame; QML sets its layout and decorations.
class FakeShell : public dwen::chrome::WindowShell {
  Q_OBJECT
  Q_PROPERTY(int moves MEMBER moves_ NOTIFY recorded)
  Q_PROPERTY(int toggles MEMBER toggles_ NOTIFY recorded)
  Q_PROPERTY(int menus MEMBER menus_ NOTIFY recorded)
  Q_PROPERTY(int minimises MEMBER minimises_ NOTIFY recorded)
  Q_PROPERTY(int closes MEMBER closes_ NOTIFY recorded)

 public:
  Q_INVOKABLE void setLayout(const QString &text) {
    // Null and empty differ: a null string takes the layout away, while an empty one is still
    // parsed as a layout.
    layout_ = text.isNull() ? std::nullopt
                            : std::optional(dwen::chrome::parse_button_layout(text.toStdString()));
    emit buttonLayoutChanged();
  }
  Q_INVOKABLE void setServerSide(bool server) {
    server_ = server;
    emit buttonLayoutChanged();
  }
  Q_INVOKABLE void reset() {
    // All state is cleared before either signal goes out, so a handler never sees it half reset.
    moves_ = toggles_ = menus_ = minimises_ = closes_ = 0;
    layout_.reset();
    server_ = false;
    emit buttonLayoutChanged();
    emit recorded();
  }

  dwen::theme::Appearance appearance() const override { return dwen::theme::Appearance::Light; }
  std::optional<dwen::chrome::ButtonLayout> button_layout() const override { return layout_; }
  dwen::chrome::Decorations decorations(QWindow *) const override {
    return server_ ? dwen::chrome::Decorations::Server : dwen::chrome::Decorations::Client;
  }
  dwen::chrome::Availability availability(QWindow *) const override { return {}; }
  void start_move(QWindow *) override { bump(moves_); }
  void start_resize(QWindow *, Qt::Edges) override {}
  void toggle_maximised(QWindow *) override { bump(toggles_); }
  void minimise(QWindow *) override { bump(minimises_); }
  void close(QWindow *) override { bump(closes_); }
  void show_window_menu(QWindow *, QPoint) override { bump(menus_); }

 signals:
  void recorded();

 private:
  void bump(int &counter) {
    ++counter;
    // The five counters share this signal, so a binding to one is evaluated again when another
    // changes.
    emit recorded();
  }

  std::optional<dwen::chrome::ButtonLayout> layout_;
  bool server_ = false;
  int moves_ = 0;
  int toggles_ = 0;
  int menus_ = 0;
  int minimises_ = 0;
  int closes_ = 0;
};

// Qt Quick Test calls these slots by name, so renaming one silently drops its step.
class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    dwen::shell::init_ui_kit();
    dwen::assets::register_fonts();
  }
  void qmlEngineAvailable(QQmlEngine *engine) {
    auto shell = std::make_unique<FakeShell>();
    // Moving the unique_ptr into set_shell below changes the owner and not the object's address,
    // so this pointer stays good.
    engine->rootContext()->setContextProperty("fakeShell", shell.get());
    // The engine is the parent, so the fixtures and the rows they made go with it.
    engine->rootContext()->setContextProperty("appFixtures",
                                              new dwen::testing::AppFixtures(engine));
    // The scale the run asked Qt for, so that a test run at a scale can tell it really is.
    engine->rootContext()->setContextProperty(
        "testScale", qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble());
    dwen::chrome::set_shell(std::move(shell));
    dwen::app::prepare_engine(*engine);
    dwen::theme::apply_theme(dwen::theme::Appearance::Light);
  }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(dwen, Setup)

#include "qml_main.moc"
