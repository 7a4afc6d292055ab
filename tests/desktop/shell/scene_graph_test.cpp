/*
 * Checks how the drawing backend is picked from environment variables and a render-node flag, and
 * how that flag is found in a device folder. The choice reads variables through a lookup function,
 * so a plain map stands in for the process environment and no test changes real variables. The two
 * halves are tested apart: the table passes the flag as a bool, and the folder test builds its own
 * directory.
 */
#include "shell/scene_graph.hpp"

#include "dwen/testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace dwen::scene_graph {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// The lambda keeps a reference to the map and hands out views into its strings, so the map must
// outlive the lookup and whatever it returned. An unset name gives nullopt, which stays distinct
// from a variable set to "".
Lookup lookup_in(const Env &env) {
  return [&env](std::string_view name) -> std::optional<std::string_view> {
    const auto found = env.find(name);
    if (found == env.end()) {
      return std::nullopt;
    }
    return std::string_view(found->second);
  };
}

struct ChoiceCase {
  const char *what;
  Env env;
  bool render_node;
  Backend expected;
};

TEST(SceneGraph, TheChoiceOverATableOfEnvironments) {
  const auto S = Backend::Software;
  const auto D = Backend::Default;
  // The rows fix an order of precedence: a non-empty Qt variable, then a known override, then
  // Mesa's variables and the render node. With QT_QUICK_BACKEND=rhi, DWEN_SCENE_GRAPH=software and
  // no node, the first rule already gives Default.
  const ChoiceCase cases[] = {
      {"a GPU with its render node", {}, true, D},
      {"no render node: the GL would be a software one", {}, false, S},
      {"Mesa told to draw in software", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, S},
      {"Mesa's other true words", {{"LIBGL_ALWAYS_SOFTWARE", "Yes"}}, true, S},
      {"Mesa's false words", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, D},
      {"a word Mesa does not read as true", {{"LIBGL_ALWAYS_SOFTWARE", "maybe"}}, true, D},
      {"an empty LIBGL_ALWAYS_SOFTWARE", {{"LIBGL_ALWAYS_SOFTWARE", ""}}, true, D},
      {"Gallium on llvmpipe", {{"GALLIUM_DRIVER", "llvmpipe"}}, true, S},
      {"Gallium on softpipe", {{"GALLIUM_DRIVER", "SOFTPIPE"}}, true, S},
      {"Gallium on a GPU driver", {{"GALLIUM_DRIVER", "radeonsi"}}, true, D},
      {"the override takes software on a GPU", {{"DWEN_SCENE_GRAPH", "software"}}, true, S},
      {"the override keeps GL without a render node", {{"DWEN_SCENE_GRAPH", "gl"}}, false, D},
      {"the override keeps GL over Mesa's software",
       {{"DWEN_SCENE_GRAPH", "GL"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
       true,
       D},
      {"an unknown override is passed over", {{"DWEN_SCENE_GRAPH", "vulkan"}}, false, S},
      {"an empty override is passed over", {{"DWEN_SCENE_GRAPH", ""}}, true, D},
      {"Qt's own backend variable stands", {{"QT_QUICK_BACKEND", "software"}}, true, D},
      {"Qt's own backend variable stands over the override",
       {{"QT_QUICK_BACKEND", "rhi"}, {"DWEN_SCENE_GRAPH", "software"}},
       false,
       D},
      {"Qt's graphics API variable stands", {{"QSG_RHI_BACKEND", "opengl"}}, false, D},
      {"an empty Qt variable is not a choice", {{"QT_QUICK_BACKEND", ""}}, false, S},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(choose(lookup_in(c.env), c.render_node), c.expected) << c.what;
  }
}

TEST(SceneGraph, ARenderNodeIsARenderDEntryOfTheFolder) {
  testing::TempDir dir;
  const std::filesystem::path dri = dir.path() / "dri";
  EXPECT_FALSE(has_render_node(dri)) << "no folder";
  std::filesystem::create_directory(dri);
  EXPECT_FALSE(has_render_node(dri)) << "an empty folder";
  // An ordinary file is enough here, since the entry's name decides. The temporary stream closes
  // at the end of the statement, so the entry exists before the next check.
  std::ofstream(dri / "card0").put('\n');
  EXPECT_FALSE(has_render_node(dri)) << "a card node alone drives displays, not GL";
  std::ofstream(dri / "renderD128").put('\n');
  EXPECT_TRUE(has_render_node(dri));
}

}  // namespace
}  // namespace dwen::scene_graph
