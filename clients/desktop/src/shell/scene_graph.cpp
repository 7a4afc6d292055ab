/*
 * Picks between Qt's own graphics choice and the raster backend. apply() asks
 * choose_for_process(), which hands the real environment and the render node test to choose();
 * that one works from its arguments alone, so made-up environments can be passed to it.
 */
#include "shell/scene_graph.hpp"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

namespace dwen::scene_graph {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

bool set(const Lookup &environment, std::string_view name) {
  const auto value = environment(name);
  // An empty variable counts as unset, so QT_QUICK_BACKEND="" does not end the choice.
  return value.has_value() && !value->empty();
}

// Mesa's reading of a boolean variable: these words are true, everything else false.
bool mesa_true(std::optional<std::string_view> value) {
  if (!value) {
    return false;
  }
  const std::string word = lower(*value);
  return word == "1" || word == "true" || word == "yes" || word == "y";
}

bool software_rasteriser(std::optional<std::string_view> driver) {
  if (!driver) {
    return false;
  }
  const std::string name = lower(*driver);
  constexpr std::array<std::string_view, 4> software{"llvmpipe", "softpipe", "swrast", "swr"};
  // The whole name must match: "LLVMpipe" does, "llvmpipe2" does not.
  return std::ranges::find(software, name) != software.end();
}

}  // namespace

Backend choose(const Lookup &environment, bool render_node) {
  if (set(environment, "QT_QUICK_BACKEND") || set(environment, "QSG_RHI_BACKEND")) {
    return Backend::Default;
  }
  if (const auto chosen = environment(override_variable)) {
    const std::string word = lower(*chosen);
    if (word == "software") {
      return Backend::Software;
    }
    if (word == "gl") {
      return Backend::Default;
    }
  }
  // Comes before the render node test, so a machine with a GPU still gets the raster backend when
  // Mesa is told to use software.
  if (mesa_true(environment("LIBGL_ALWAYS_SOFTWARE")) ||
      software_rasteriser(environment("GALLIUM_DRIVER"))) {
    return Backend::Software;
  }
  return render_node ? Backend::Default : Backend::Software;
}

bool has_render_node(const std::filesystem::path &dri) {
  std::error_code error;
  std::filesystem::directory_iterator it(dri, error);
  // A folder that is missing or can't be opened counts as having no render node.
  if (error) {
    return false;
  }
  for (const auto &entry : it) {
    if (entry.path().filename().string().starts_with("renderD")) {
      return true;
    }
  }
  return false;
}

Backend choose_for_process() {
  const Lookup environment = [](std::string_view name) -> std::optional<std::string_view> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char *value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string_view(value);
  };
  return choose(environment, has_render_node());
}

Backend apply() {
  const Backend backend = choose_for_process();
  // For Default nothing is set, which leaves Qt's own variables in force.
  if (backend == Backend::Software) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  return backend;
}

}  // namespace dwen::scene_graph
