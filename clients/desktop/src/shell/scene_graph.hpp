// Which scene graph the windows draw with, chosen before the first window exists. Where the only
// OpenGL is a software one (no GPU driver: a virtual machine, a remote desktop, a virtual X
// server), Qt Quick's raster backend draws the same frames in about half the time and at half the
// memory of OpenGL on a software rasteriser, so it is taken there. The test makes no GL context:
// it looks at the environment and for a render node.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace dwen::scene_graph {

enum class Backend {
  Default,   // Qt's own choice (OpenGL where the platform has it)
  Software,  // the raster backend
};

// Reads one environment variable; none when it is not set.
using Lookup = std::function<std::optional<std::string_view>(std::string_view name)>;

// The environment variable that overrides the choice both ways: "software" takes the raster
// backend, "gl" leaves it to Qt even where the GL is software. Other values are passed over.
inline constexpr std::string_view override_variable = "DWEN_SCENE_GRAPH";

// In this order: a backend the person named for Qt itself (QT_QUICK_BACKEND, QSG_RHI_BACKEND)
// stands; then the override; then Mesa told to draw in software (LIBGL_ALWAYS_SOFTWARE true as
// Mesa reads it, GALLIUM_DRIVER a software rasteriser), or no render node, take the raster
// backend; Qt's choice otherwise.
Backend choose(const Lookup &environment, bool render_node);

// Whether the folder (/dev/dri) holds a GPU render node ("renderD128", …).
bool has_render_node(const std::filesystem::path &dri = "/dev/dri");

// The choice for this process's environment and devices.
Backend choose_for_process();

// Chooses for this process and sets Qt Quick's graphics API to match; call before the first
// Qt Quick window is made. Answers the choice.
Backend apply();

}  // namespace dwen::scene_graph
