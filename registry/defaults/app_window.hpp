#pragma once

// The windowed application's views, its window size, and what it does with archives that the
// system hands it.

#include "registry/record.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace registry::defaults {

// [app.view]: views are named "simple" and "advanced".
struct AppView {
  std::string default_;            // the key "default"
  std::vector<std::string> order;  // as offered

  friend bool operator==(const AppView&, const AppView&) = default;
};
inline auto record_fields(record::Of<AppView>) {
  using record::field;
  return record::fields<AppView>("AppView", field("default", &AppView::default_),
                                 field("order", &AppView::order));
}

// [app.os_open]: archives opened from the file manager or Open With.
struct AppOsOpen {
  bool extract = false;        // extract beside the archive instead of showing it
  bool quit_when_ok = false;   // a start made only for such requests ends when they succeed
  std::uint64_t cold_ms = 0;   // requests this soon after the start caused the start
  bool fresh = false;          // a taken name gets a new folder, never a merge
  std::uint64_t show_after_ms = 0;  // a quiet extraction still running shows the window

  friend bool operator==(const AppOsOpen&, const AppOsOpen&) = default;
};
inline auto record_fields(record::Of<AppOsOpen>) {
  using record::field;
  using A = AppOsOpen;
  return record::fields<A>("AppOsOpen", field("extract", &A::extract),
                           field("quit_when_ok", &A::quit_when_ok), field("cold_ms", &A::cold_ms),
                           field("fresh", &A::fresh), field("show_after_ms", &A::show_after_ms));
}

// [app.window], in logical pixels.
struct AppWindow {
  float width = 0;
  float height = 0;
  float min_width = 0;
  float min_height = 0;
  float fit_margin = 0;  // a screen smaller than the window plus this gets a full-screen window

  friend bool operator==(const AppWindow&, const AppWindow&) = default;
};
inline auto record_fields(record::Of<AppWindow>) {
  using record::field;
  using W = AppWindow;
  return record::fields<W>("AppWindow", field("width", &W::width), field("height", &W::height),
                           field("min_width", &W::min_width), field("min_height", &W::min_height),
                           field("fit_margin", &W::fit_margin));
}

}  // namespace registry::defaults
