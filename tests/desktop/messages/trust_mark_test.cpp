// The mark beside a person's name while their keys stand changed or renewed: on each of their
// rows in the pane and the thread panel, with the trust banner's words as its tooltip, until
// they are verified again or the renewed notice is dismissed.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../workspace/fake_effects.hpp"
#include "pane_thread_view.hpp"
#include "dwen/core/keys/trust.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "messages/message_row.hpp"
#include "messages/workspace_messages.hpp"
#include "shell/assets.hpp"
#include "workspace/workspace.hpp"

namespace dwen::messages {
namespace {

namespace fake = workspace::testing;
using pane_fixture::find_item;
using pane_fixture::first_load;
using workspace::Workspace;
using workspace::WorkspaceState;

// Both texts name Alan, the display name of user 2, so they fit only rows where that user's record
// is found. The row builder test and the drawn rows below are held to the same words.
const std::string changed_words =
    "Alan's keys changed in a way that is not expected. Check your security code with them.";
const std::string renewed_words =
    "Alan's security code changed, usually because their password was reset.";

// The marks a row builder gives, for each way the trust state can stand.
TEST(RowTrustMark, WordsFollowTheMarks) {
  // Only user 2 has a record here. The case with author 9 therefore finds no name, and its words
  // start with "This person's" instead.
  const std::map<std::int64_t, core::records::User> users{{2, fake::user(2, "Alan", "alan")}};
  const std::map<std::int64_t, core::conversation::Conversation> conversations;
  struct Case {
    const char *what;
    std::optional<std::int64_t> author;
    core::trust::KeyFlags marks;
    std::string words;
    bool changed;
  };
  const std::vector<Case> cases{
      {"no mark", 2, {}, "", false},
      {"renewed", 2, {.changed = false, .renewed = true}, renewed_words, false},
      {"changed", 2, {.changed = true, .renewed = false}, changed_words, true},
      {"both: changed wins", 2, {.changed = true, .renewed = true}, changed_words, true},
      {"a person the workspace lacks",
       9,
       {.changed = true, .renewed = false},
       "This person's keys changed in a way that is not expected. Check your security code with "
       "them.",
       true},
      {"no author", std::nullopt, {.changed = true, .renewed = true}, "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The message needs some number to be built, so a case without an author passes 0. The next
    // line then puts the optional itself in place, leaving the author empty rather than 0.
    auto m = fake::message(100, 10, c.author.value_or(0));
    m.user_id = c.author;
    const auto body = fake::rich("hello");
    const auto marks = c.marks;
    // The lookup ignores the id and gives the same marks for anyone. In the "no author" case it
    // would report both marks, so the empty words expected there must come from the row having no
    // author.
    const RowContext context{
        users, conversations, {1, false}, [marks](std::int64_t) { return marks; }};
    const auto row = build_row(nullptr, m, body, {}, 0, 1, false, context);
    EXPECT_EQ(row.value("trustMark").toString().toStdString(), c.words);
    EXPECT_EQ(row.value("trustMarkChanged").toBool(), c.changed);
  }
}

// The rows of pane_fixture::PaneAndThread.
struct TrustMarks : pane_fixture::PaneAndThread {
  // The words of the marks shown, in the order of the pane's rows 100 and 101 and the thread's
  // 100, 102 and 103 ("-" for a row without a mark).
  std::vector<std::string> shown_marks() {
    std::vector<std::string> out;
    // A missing item gives "-", while a mark that is present but has no words gives an empty
    // string, so the two can't be confused in a comparison.
    const auto mark = [&](QQuickItem *in, std::int64_t id) {
      QQuickItem *item = find_item(in, QStringLiteral("trust-mark-%1").arg(id));
      out.push_back(item == nullptr ? "-" : item->property("words").toString().toStdString());
    };
    mark(pane, 100);
    mark(pane, 101);
    mark(thread, 100);
    mark(thread, 102);
    mark(thread, 103);
    return out;
  }
  // Sets the whole state of user 2, Alan: both marks are erased first, so set_marks(false, true)
  // after set_marks(true, true) leaves only the renewed one. It changes the keyring alone; the
  // caller must then tell the workspace, or the rows have no cue to change.
  void set_marks(bool changed, bool renewed) {
    core::trust::update(*keyring, [&](core::trust::TrustState &state) {
      state.changed.erase(2);
      state.renewed.erase(2);
      if (changed) {
        state.changed.insert(2);
      }
      if (renewed) {
        state.renewed.insert(2);
      }
      return true;
    });
  }
};

TEST_F(TrustMarks, EveryRowOfThePersonCarriesTheMarkUntilItIsCleared) {
  ASSERT_EQ(shown_marks(), (std::vector<std::string>{"-", "-", "-", "-", "-"}));
  struct Case {
    const char *what;
    std::function<void()> change;
    std::vector<std::string> shown;
  };
  const auto &r = renewed_words;
  const auto &c = changed_words;
  // The cases share one fixture and run in order, each starting from the marks the one before it
  // left. Rows 100 and 103 are Alan's; the "-" at 101 and 102 shows that Ada's rows stay unmarked.
  const std::vector<Case> cases{
      {"a lookup finds Alan renewed",
       [&] {
         set_marks(false, true);
         w->trust_marks_changed();
       },
       {r, "-", r, "-", r}},
      {"his keys then change under a known version",
       [&] {
         set_marks(true, true);
         w->trust_marks_changed();
       },
       {c, "-", c, "-", c}},
      {"Ada verifies him again in the security dialog, which she closes",
       [&] {
         set_marks(false, false);
         // There is no trust_marks_changed() call here on purpose: closing the dialog has to be
         // enough to refresh the rows.
         w->closeDialog();
       },
       {"-", "-", "-", "-", "-"}},
      {"renewed again, and the notice dismissed",
       [&] {
         set_marks(false, true);
         w->trust_marks_changed();
         // The case before this one ended with no marks, which is also what this one expects.
         // Without first seeing the renewed mark appear, the final check could pass before
         // anything was drawn.
         ASSERT_TRUE(testing::wait_until([&] { return shown_marks()[0] == r; }));
         core::trust::clear_renewed(*keyring, 2);
         w->trust_marks_changed();
       },
       {"-", "-", "-", "-", "-"}},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.what);
    one.change();
    EXPECT_TRUE(testing::wait_until([&] { return shown_marks() == one.shown; }));
    // Repeats the comparison after the wait so that a timeout prints the marks actually shown, not
    // just a false result.
    EXPECT_EQ(shown_marks(), one.shown);
  }
}

TEST_F(TrustMarks, TheMarksTooltipHoldsTheBannerWords) {
  set_marks(true, false);
  w->trust_marks_changed();
  QQuickItem *mark = nullptr;
  ASSERT_TRUE(testing::wait_until([&] {
    // Row 100 stands in the thread panel too, under the same item name, so the search is kept to
    // the pane. The pointer is stored from inside the wait for use below.
    mark = find_item(pane, QStringLiteral("trust-mark-100"));
    return mark != nullptr;
  }));
  QQuickItem *tip = find_item(mark, QStringLiteral("trust-mark-100-tip"));
  ASSERT_NE(tip, nullptr);
  EXPECT_FALSE(tip->property("shown").toBool());  // up only while the pointer rests on it
  EXPECT_EQ(tip->property("text").toString().toStdString(), changed_words);
  EXPECT_EQ(mark->property("name").toString(), QStringLiteral("alert"));
}

}  // namespace
}  // namespace dwen::messages
