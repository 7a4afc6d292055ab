// The cost of password stretching in processes that run the fakes. The program takes no fewer
// than 100,000 rounds from a server; the fakes stretch with 1,000 so that the suite's many
// sign-ins stay quick, and every process linked with the fake server lowers the floor to that
// count before its tests run (fake_server.cpp). A test whose subject is the floor itself sets the
// floor it means with a StretchFloor for its own length.
#pragma once

#include <cstdint>

#include "dwen/core/session/session.hpp"

namespace dwen::testing {

inline constexpr std::uint32_t fake_iterations = 1000;

class StretchFloor {
 public:
  explicit StretchFloor(core::session::Settings settings = {})
      : before_(core::session::settings()) {
    core::session::set_settings(settings);
  }
  ~StretchFloor() { core::session::set_settings(before_); }
  StretchFloor(const StretchFloor &) = delete;
  StretchFloor &operator=(const StretchFloor &) = delete;

 private:
  core::session::Settings before_;
};

}  // namespace dwen::testing
