// Names from outside as views show them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dwen/core/text/names.hpp"
#include "dwen/i18n/text.hpp"

namespace names = dwen::core::names;
namespace i18n = dwen::i18n;

// Names from outside (display names, channel names, topics, status texts, file names) that try
// to read as something else once drawn.
TEST(ShownName, ReadsInTheOrderItWasWritten) {
  struct Case {
    const char *attack;
    std::string name;
    std::string shown;
  };
  // Direction marks and control characters vanish, while a line feed or tab becomes one space so
  // the words stay apart. Only the control character itself goes: the escape before "[8m" is
  // removed and "[8m" stays as plain text. U+0085 is dropped, not turned into a space.
  const std::vector<Case> cases = {
      {"right-to-left override reverses a name", "\u202Enimda metsys", "nimda metsys"},
      {"override hides a file's real extension", "holiday\u202Egnp.sh", "holidaygnp.sh"},
      {"each embedding and override", "a\u202Ab\u202Bc\u202Cd\u202De\u202Ef", "abcdef"},
      {"each isolate", "a\u2066b\u2067c\u2068d\u2069e", "abcde"},
      {"marks and the zero-width no-break space", "\u200Ea\u200Fb\u061Cc\uFEFF", "abc"},
      {"an override left open runs into what follows", "Alan\u202E", "Alan"},
      {"C0 controls", "Ada\x1B[8m hidden\x07", "Ada[8m hidden"},
      {"C1 controls", "Ada\u0085\u009B31m", "Ada31m"},
      {"a line break moves what follows to a line of its own", "general\nsecurity-team",
       "general security-team"},
      {"a tab", "a\tb", "a b"},
      {"a plain name is unchanged", "Ada Lovelace", "Ada Lovelace"},
      {"a right-to-left script keeps its letters", "\u05E9\u05DC\u05D5\u05DD Ada",
       "\u05E9\u05DC\u05D5\u05DD Ada"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(names::shown_name(c.name), c.shown) << c.attack;
  }
  // Length is counted in scalars, not bytes. A cut name holds one scalar more than the limit.
  EXPECT_EQ(i18n::scalar_count(names::shown_name(std::string(100000, 'a'))),
            i18n::shown_text_limit + 1)
      << "a name of megabytes is cut";
}

TEST(ShownName, TheInvisibleControls) {
  // Every character of both direction ranges is listed, so a range that ends one short fails here.
  for (char32_t c : {U'\u061C', U'\u200E', U'\u200F', U'\u202A', U'\u202B', U'\u202C', U'\u202D',
                     U'\u202E', U'\u2066', U'\u2067', U'\u2068', U'\u2069', U'\uFEFF'}) {
    EXPECT_TRUE(names::is_invisible_control(c)) << static_cast<std::uint32_t>(c);
  }
  // Mostly close neighbours of the ranges, to catch a bound that is one too wide: U+2065 and
  // U+206A enclose the isolates, and U+202F follows the last override. U+200D, the zero-width
  // joiner, is invisible too but must stay, since joined emoji and some scripts depend on it.
  for (char32_t c :
       {U'a', U'\u200D', U'\u2029', U'\u2065', U'\u206A', U'\u202F', U'\u05D0', U'\uFEFE'}) {
    EXPECT_FALSE(names::is_invisible_control(c)) << static_cast<std::uint32_t>(c);
  }
}
