#pragma once
// The main window's base layer when the first-run page is not shown: the top bar with the
// product, the four main actions and the search-and-commands button, a rule, and the body. With
// no archive open in the simple view the body is the welcome page: the drop zone with its dashed
// frame, the open error and the recent archives.

#include "app/shell/banner.hpp"
#include "app/shell/archive_panel.hpp"
#include "app/shell/frame.hpp"
#include "app/shell/jobs_view.hpp"
#include "app/shell/kit.hpp"

#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace app::ui {

class AdvancedView;

// The view is simple when `[app.view].order` is not empty and its first entry is the stored
// view; otherwise advanced.
[[nodiscard]] bool simple_view(const model::Model& model);
// The message the search-and-commands button sends: the palette's key with Command, as the
// keyboard would.
[[nodiscard]] model::Msg commands_message(const model::Model& model);

class TopBar : public BoxWidget {
 public:
  explicit TopBar(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);

 private:
  kit::Icon* mark_;
  kit::Text* title_;
  std::array<kit::Button*, 4> actions_{};
  ui::Button* commands_;
  kit::Icon* commands_icon_;
  kit::Text* commands_text_;
  kit::Mono* commands_key_;
};

// One recent archive: its file name and, right, its size.
class RecentRow : public ui::Button {
 public:
  explicit RecentRow(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::size_t index, std::string_view name, std::string_view size);

 private:
  kit::Text* name_;
  kit::Text* size_;
};

// The drop area: a tile with the dashed frame lying over it.
class DropZone : public BoxWidget {
 public:
  explicit DropZone(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);
  [[nodiscard]] DashedFrame& frame() { return *frame_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  DashedFrame* frame_;
  kit::Icon* icon_;
  kit::Text* title_;
  kit::Text* hint_;
  QWidget* gap_;
  kit::Button* pick_;
  kit::Button* open_;
};

class WelcomePage : public QWidget {
 public:
  explicit WelcomePage(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);
  [[nodiscard]] DropZone& drop() { return *drop_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The names and sizes of the recent archives, read once each time the list changes.
  void refresh_recent(const Ctx& ctx);
  // Shows the recent rows that fit under the drop zone at the page's height, newest first.
  void fit_recent();

  Emit emit_;
  QWidget* column_;
  DropZone* drop_;
  BoxWidget* error_box_;
  kit::Text* error_;
  QWidget* recent_box_;
  kit::Text* recent_heading_;
  std::vector<RecentRow*> rows_;
  std::vector<std::string> recent_paths_;
  std::string recent_language_;
  std::vector<std::pair<std::string, std::string>> recent_shown_;  // name, size
};

// The window's base layer.
class HomeView : public QWidget {
 public:
  explicit HomeView(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);
  [[nodiscard]] TopBar& top_bar() { return *top_bar_; }
  [[nodiscard]] WelcomePage& welcome() { return *welcome_; }
  // Under the body: the running job and the update banner.
  [[nodiscard]] JobStrip& job_strip() { return *job_strip_; }
  [[nodiscard]] UpdateBanner& banner() { return *banner_; }
  // Made when the first archive opens.
  [[nodiscard]] ArchivePanel& archive() { return *archive_; }
  [[nodiscard]] StatusFooter& footer() { return *footer_; }
  // Made when the advanced view is first shown.
  [[nodiscard]] AdvancedView* advanced() { return advanced_; }

 private:
  // The open archive in the simple view: its panel in place of the welcome page, and once listed
  // the status footer under the body.
  void render_archive(const Ctx& ctx);
  // The advanced view's sections in place of the simple view's body.
  void render_advanced(const Ctx& ctx);

  // The open failure or notice of the model while the welcome page, which shows it in its own
  // place, is not shown (an archive is open, or the advanced view).
  void render_notice(const Ctx& ctx);

  TopBar* top_bar_;
  kit::HRule* rule_;
  BoxWidget* notice_box_;
  kit::Text* notice_;
  WelcomePage* welcome_;
  JobStrip* job_strip_;
  UpdateBanner* banner_;
  Emit emit_;
  ArchivePanel* archive_ = nullptr;
  kit::HRule* footer_rule_ = nullptr;
  StatusFooter* footer_ = nullptr;
  AdvancedView* advanced_ = nullptr;
};

// The view-kit form.
[[nodiscard]] HomeView* home_view(const Ctx& ctx, Emit emit, QWidget* parent = nullptr);

}  // namespace app::ui
