/*
 * Checks the decisions behind a window's frame, first as plain functions and then through the
 * shared Chrome object. The plain cases turn layout text into two rows of slots, a row of slots
 * into buttons, and a series of presses and moves into a window move or a toggle. The later cases
 * install a RecordingShell with set_shell, call Chrome with a window and compare the requests that
 * arrive, as text and in order. They change the recording shell's layout and decorations between
 * calls, and Chrome has to answer from the new values at its next call.
 */
#include "shell/chrome.hpp"
#include "shell/window_shell.hpp"

#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace dwen::chrome {
namespace {

using C = Control;
constexpr std::optional<Control> none = std::nullopt;

struct LayoutCase {
  const char *text;
  Slots left;
  Slots right;
};

// Names before the colon fill the left row and names after it the right; without a colon they all
// go left. Unknown and empty names are skipped without leaving a gap, so
// "icon:spacer,minimize,,close" gives Minimise, Close and one empty slot on the right. Case
// matters, duplicates are kept, and a row ends at three: after three times minimize, the close is
// dropped.
TEST(ButtonLayout, DesktopLayoutTexts) {
  const LayoutCase cases[] = {
      {"appmenu:minimize,maximize,close", {none, none, none}, {C::Minimise, C::Maximise, C::Close}},
      {"close,minimize,maximize:", {C::Close, C::Minimise, C::Maximise}, {none, none, none}},
      {"close,minimize,maximize:appmenu", {C::Close, C::Minimise, C::Maximise}, {none, none, none}},
      {":close", {none, none, none}, {C::Close, none, none}},
      {"icon:spacer,minimize,,close", {none, none, none}, {C::Minimise, C::Close, none}},
      {"close", {C::Close, none, none}, {none, none, none}},
      {"", {none, none, none}, {none, none, none}},
      {":", {none, none, none}, {none, none, none}},
      {"close:close", {C::Close, none, none}, {C::Close, none, none}},
      {"minimize,minimize,minimize,close:",
       {C::Minimise, C::Minimise, C::Minimise},
       {none, none, none}},
      {"Close:MAXIMIZE", {none, none, none}, {none, none, none}},
  };
  for (const auto &c : cases) {
    const ButtonLayout layout = parse_button_layout(c.text);
    EXPECT_EQ(layout.left, c.left) << c.text;
    EXPECT_EQ(layout.right, c.right) << c.text;
  }
  EXPECT_EQ(default_layout(), parse_button_layout(":minimize,maximize,close"));
}

struct ControlsCase {
  Slots cells;
  // Whether the window can be minimised, then whether it can be maximised.
  Availability availability;
  bool maximised;
  std::vector<std::string_view> ids;
};

// Empty and unavailable cells drop out and the rest keep their order, so Close, Maximise, Minimise
// with neither available leaves the close button alone. Closing depends on no availability flag. A
// maximised window gets the restore id in the maximise cell.
TEST(WindowControls, OneButtonPerAvailableSlotInOrder) {
  const ControlsCase cases[] = {
      {{C::Minimise, C::Maximise, C::Close},
       {true, true},
       false,
       {"window-minimize", "window-maximize", "window-close"}},
      {{C::Minimise, C::Maximise, C::Close},
       {true, true},
       true,
       {"window-minimize", "window-restore", "window-close"}},
      {{C::Minimise, C::Maximise, C::Close},
       {true, false},
       false,
       {"window-minimize", "window-close"}},
      {{C::Close, C::Maximise, C::Minimise}, {false, false}, false, {"window-close"}},
      {{C::Close, none, C::Minimise}, {true, true}, false, {"window-close", "window-minimize"}},
      {{none, none, none}, {true, true}, false, {}},
  };
  for (const auto &c : cases) {
    std::vector<std::string_view> ids;
    // The ids are views that are compared after this loop, so a button's id must point at text
    // that outlives the returned row.
    for (const auto &button : window_controls(c.cells, c.availability, c.maximised)) {
      ids.push_back(button.id);
    }
    EXPECT_EQ(ids, c.ids);
  }
}

// A HandledPress is a press that a control in the title bar has already taken; a DoublePress is
// one that arrives with a click count of 2.
enum class Event { Press, HandledPress, DoublePress, Move, Release };

struct ArmCase {
  const char *name;
  std::vector<Event> events;
  int moves;
  int toggles;
  bool armed_after;
};

// An unhandled single press arms, and the first move uses the arm up, so one drag asks for one
// move. A double press has to disarm as well as toggle: in press, release, press, double press,
// move, move, the second press arms again, and without the disarming the drag would also move the
// window just toggled.
TEST(MoveArm, AMoveStartsOnlyOnTheFirstMoveAfterASingleUnhandledPress) {
  const ArmCase cases[] = {
      {"press then move", {Event::Press, Event::Move}, 1, 0, false},
      {"press, two moves", {Event::Press, Event::Move, Event::Move}, 1, 0, false},
      {"press, release", {Event::Press, Event::Release}, 0, 0, false},
      {"press only", {Event::Press}, 0, 0, true},
      {"release then move", {Event::Press, Event::Release, Event::Move}, 0, 0, false},
      {"handled press then move", {Event::HandledPress, Event::Move}, 0, 0, false},
      {"double click",
       {Event::Press, Event::Release, Event::DoublePress, Event::Move},
       0,
       1,
       false},
      // A title-bar area sees a person's quick second press first as a press, then as the
      // second click: a drag that follows moves nothing.
      {"second press of a double click, then a drag",
       {Event::Press, Event::Release, Event::Press, Event::DoublePress, Event::Move, Event::Move},
       0,
       1,
       false},
      {"handled double click", {Event::HandledPress, Event::HandledPress}, 0, 0, false},
      {"move without press", {Event::Move}, 0, 0, false},
  };
  for (const auto &c : cases) {
    MoveArm arm;
    int moves = 0;
    int toggles = 0;
    for (Event event : c.events) {
      switch (event) {
      case Event::Press:
        arm.left_press(false, 1);
        break;
      case Event::HandledPress:
        EXPECT_EQ(arm.left_press(true, 1), MoveArm::Press::Ignored) << c.name;
        break;
      case Event::DoublePress:
        // The toggle is reported by the press itself, with no wait for the release.
        toggles += arm.left_press(false, 2) == MoveArm::Press::ToggleMaximised ? 1 : 0;
        break;
      case Event::Move:
        moves += arm.pointer_move() ? 1 : 0;
        break;
      case Event::Release:
        arm.left_release();
        break;
      }
    }
    EXPECT_EQ(moves, c.moves) << c.name;
    EXPECT_EQ(toggles, c.toggles) << c.name;
    EXPECT_EQ(arm.armed(), c.armed_after) << c.name;
  }
}

TEST(RightPress, OpensTheWindowMenuOnlyUnhandledWithClientSideDecorations) {
  EXPECT_TRUE(right_press_opens_menu(false, Decorations::Client));
  EXPECT_FALSE(right_press_opens_menu(true, Decorations::Client));
  EXPECT_FALSE(right_press_opens_menu(false, Decorations::Server));
}

// Values outside the known range, such as 7, fall back to light instead of failing.
TEST(ColorScheme, OnlyPreferDarkIsDark) {
  EXPECT_EQ(appearance_from_color_scheme(0), theme::Appearance::Light);
  EXPECT_EQ(appearance_from_color_scheme(1), theme::Appearance::Dark);
  EXPECT_EQ(appearance_from_color_scheme(2), theme::Appearance::Light);
  EXPECT_EQ(appearance_from_color_scheme(7), theme::Appearance::Light);
}

// Records what the frame asks of the platform.
class RecordingShell : public WindowShell {
 public:
  // Without a value Chrome falls back to minimise, maximise, close on the right.
  std::optional<ButtonLayout> layout;
  Decorations deco = Decorations::Client;
  Availability avail;
  std::vector<std::string> calls;

  theme::Appearance appearance() const override { return theme::Appearance::Light; }
  std::optional<ButtonLayout> button_layout() const override { return layout; }
  Decorations decorations(QWindow *) const override { return deco; }
  Availability availability(QWindow *) const override { return avail; }
  void start_move(QWindow *) override { calls.push_back("move"); }
  void start_resize(QWindow *, Qt::Edges edges) override {
    calls.push_back("resize " + std::to_string(int(edges)));
  }
  void toggle_maximised(QWindow *) override { calls.push_back("toggle"); }
  void minimise(QWindow *) override { calls.push_back("minimise"); }
  void close(QWindow *) override { calls.push_back("close"); }
  void show_window_menu(QWindow *, QPoint at) override {
    calls.push_back("menu " + std::to_string(at.x()) + "," + std::to_string(at.y()));
  }
};

// Chrome is one instance for the whole process, so its state carries over from case to case, while
// each case gets a new shell and window.
class ChromeWithShell : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = std::make_unique<RecordingShell>();
    // The raw pointer has to be taken before the move hands the shell over; it is valid until
    // TearDown replaces the shell.
    shell_ = made.get();
    set_shell(std::move(made));
  }
  void TearDown() override { set_shell(nullptr); }

  RecordingShell *shell_ = nullptr;
  QWindow window_;
  Chrome &chrome_ = *Chrome::instance();
};

TEST_F(ChromeWithShell, ControlsFollowTheLayoutAndTheDecorations) {
  EXPECT_EQ(chrome_.controls(true, &window_, false), QStringList{});
  EXPECT_EQ(chrome_.controls(false, &window_, false),
            (QStringList{"window-minimize", "window-maximize", "window-close"}));
  shell_->layout = parse_button_layout("close,minimize,maximize:");
  EXPECT_EQ(chrome_.controls(true, &window_, true),
            (QStringList{"window-close", "window-minimize", "window-restore"}));
  // This layout names nothing after its colon, and that is an empty row, not a reason to use the
  // default.
  EXPECT_EQ(chrome_.controls(false, &window_, true), QStringList{});
  // With server-side decorations both rows are empty, whatever the layout says.
  shell_->deco = Decorations::Server;
  EXPECT_EQ(chrome_.controls(true, &window_, false), QStringList{});
  EXPECT_EQ(chrome_.controls(false, &window_, false), QStringList{});
  EXPECT_FALSE(chrome_.clientSide(&window_));
  EXPECT_EQ(chrome_.controls(true, nullptr, false), QStringList{});
}

// Maximise and restore share one toggle, and an unknown id asks for nothing, so five ids leave
// four calls.
TEST_F(ChromeWithShell, ControlIdsRunTheirActions) {
  for (const char *id :
       {"window-minimize", "window-maximize", "window-restore", "window-close", "window-unknown"}) {
    chrome_.activate(id, &window_);
  }
  EXPECT_EQ(shell_->calls, (std::vector<std::string>{"minimise", "toggle", "toggle", "close"}));
}

TEST_F(ChromeWithShell, PointerHandlingOfATitleBarArea) {
  chrome_.leftPress(&window_, false, 1);
  EXPECT_TRUE(chrome_.moveArmed());
  chrome_.pointerMove(&window_);
  // The first move used the arm up, so this one adds no second "move".
  chrome_.pointerMove(&window_);
  EXPECT_FALSE(chrome_.moveArmed());

  chrome_.leftPress(&window_, true, 1);  // a control took it
  chrome_.pointerMove(&window_);
  chrome_.leftPress(&window_, false, 1);
  chrome_.leftRelease();
  chrome_.pointerMove(&window_);
  chrome_.leftPress(&window_, false, 2);
  // The position reaches the shell rounded to whole pixels: 12.4, 30.6 becomes 12,31.
  chrome_.rightPress(&window_, false, 12.4, 30.6);
  chrome_.rightPress(&window_, true, 1, 1);
  shell_->deco = Decorations::Server;
  chrome_.rightPress(&window_, false, 5, 5);
  // A resize is passed on even under server-side decorations, unlike the menu just before it.
  chrome_.startResize(&window_, int(Qt::LeftEdge | Qt::TopEdge));
  EXPECT_EQ(shell_->calls, (std::vector<std::string>{
                               "move", "toggle", "menu 12,31",
                               "resize " + std::to_string(int(Qt::LeftEdge | Qt::TopEdge))}));
}

TEST_F(ChromeWithShell, ALayoutChangeReachesQml) {
  // Compared with its earlier value, since the shared instance may have counted changes in other
  // cases.
  const int before = chrome_.layoutRevision();
  emit shell_->buttonLayoutChanged();
  EXPECT_EQ(chrome_.layoutRevision(), before + 1);
}

}  // namespace
}  // namespace dwen::chrome
