#pragma once
// The update banner under the main window's body: what the self-update has to say (a release
// found, its download, a failure, an installer opened, an update done or not taken) as a title,
// an optional hint and the buttons that answer it. The states of a check in progress or without
// news show nothing.

#include "app/shell/kit.hpp"

#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app::ui {

// One button of the banner. A button without a message is shown disabled.
struct BannerButton {
  std::string_view key;
  kit::Tone tone = kit::Tone::Quiet;
  model::Ctl control;
  std::optional<model::Msg> message;
};

// What the banner shows for the model's update state.
struct BannerContent {
  enum class HintColour : std::uint8_t { Muted, Warn };
  std::string title;
  std::optional<std::string> hint;
  HintColour hint_colour = HintColour::Muted;
  // The download's percentage, drawn as a bar before the buttons while downloading.
  std::optional<std::uint64_t> progress;
  std::vector<BannerButton> buttons;
};

// The download's percentage: 0 for a total of 0, else min(100, done × 100 ÷ total), computed
// exactly: a product that saturated at the 64-bit limit would show 1 % for a finished download
// of the largest size.
[[nodiscard]] std::uint64_t download_percent(std::uint64_t done, std::uint64_t total);
// Whether a job runs or is paused, which holds an install back.
[[nodiscard]] bool jobs_running(const model::Model& model);
// The banner's content; none for the states without a banner.
[[nodiscard]] std::optional<BannerContent> banner_content(const model::Model& model);

// The banner, a rule above it; hidden while the state has none.
class UpdateBanner : public QWidget {
 public:
  static constexpr std::size_t kButtons = 4;

  explicit UpdateBanner(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);

  [[nodiscard]] kit::Text& title() { return *title_; }
  [[nodiscard]] kit::Text& hint() { return *hint_; }
  [[nodiscard]] kit::ProgressBar& bar() { return *bar_; }
  [[nodiscard]] bool shows_bar() const;
  // The buttons in the order shown; the unused ones are hidden.
  [[nodiscard]] const std::array<kit::Button*, kButtons>& buttons() const { return buttons_; }

 private:
  kit::HRule* rule_;
  BoxWidget* box_;
  kit::Text* title_;
  kit::Text* hint_;
  QWidget* bar_box_;
  kit::ProgressBar* bar_;
  std::array<kit::Button*, kButtons> buttons_{};
};

}  // namespace app::ui
