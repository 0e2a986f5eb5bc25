#pragma once
// The body of the main window while an archive is open: the archive header (back, forward, the
// path as crumbs, the search field, close) over what the archive's state calls for — a loading
// text, the password card, the failure card, or the table with the preview panel beside it. The
// status footer with the archive's totals and its test state lies under the body.

#include "app/shell/archive_table.hpp"
#include "app/shell/kit.hpp"
#include "app/shell/preview_view.hpp"
#include "app/shell/widgets.hpp"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app::ui {

// The archive's test state as the footer shows it: a colour, an optional icon and an optional
// text.
struct HealthBadge {
  Rgba colour;
  std::optional<std::uint8_t> icon;
  std::optional<std::string> text;
};
[[nodiscard]] HealthBadge health_badge(const Ctx& ctx, const model::ArchiveView& archive);

// The line under a selected row's name: a folder's file count and size; a file's extension in
// capitals (empty when the name ends in a dot) and its size; a file without a dot, its size.
[[nodiscard]] std::string kind_line(const Ctx& ctx, const tree::Node& node);

// Whether passwords can be saved at all: not the portable layout, or one that allows it.
[[nodiscard]] bool saving_passwords(const model::Model& model);

// A breadcrumb that is a button: its text alone, without padding.
class CrumbButton : public ui::Button {
 public:
  explicit CrumbButton(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::string_view text, std::size_t depth);

 private:
  kit::Text* label_;
};

class ArchiveHeader : public QWidget {
 public:
  explicit ArchiveHeader(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, const model::ArchiveView& archive, bool simple);
  [[nodiscard]] TextInput& search() { return *search_; }
  // The crumbs' texts, the last (plain text) one included, in order.
  [[nodiscard]] std::vector<std::string> crumbs() const;

 private:
  Emit emit_;
  kit::IconButton* back_;
  kit::IconButton* forward_;
  QWidget* crumb_row_;
  std::vector<CrumbButton*> crumb_buttons_;
  std::vector<kit::Text*> separators_;
  kit::Text* last_;
  BoxWidget* search_box_;
  kit::Icon* search_icon_;
  TextInput* search_;
  kit::IconButton* close_;
};

// The archive password's masked field: typing sends `Msg::ArchivePassword`, Enter
// `Msg::Unlock` (the model ignores an empty one), whatever the Unlock button's state.
class ArchivePasswordInput : public TextInput {
 public:
  explicit ArchivePasswordInput(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, const model::SecretText& value);

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  Emit emit_;
};

class PasswordCard : public BoxWidget {
 public:
  explicit PasswordCard(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, const model::ArchiveView& archive);

 private:
  kit::Text* title_;
  ArchivePasswordInput* input_;
  kit::Text* wrong_;
  ui::Button* remember_;
  kit::Icon* remember_icon_;
  kit::Text* remember_text_;
  kit::Button* unlock_;
};

class FailureCard : public BoxWidget {
 public:
  explicit FailureCard(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, const model::Failure& failure);

 private:
  kit::Text* message_;
  kit::Text* log_;
  kit::Button* repair_;
};

// Beside the table in the simple view: the preview box, the selected row's name and kind with
// Open and Extract, and the hint.
class PreviewPanel : public BoxWidget {
 public:
  explicit PreviewPanel(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, const model::ArchiveView& archive);
  [[nodiscard]] PreviewBox& box() { return *box_; }

 private:
  PreviewBox* box_;
  QWidget* details_;
  kit::Text* name_;
  kit::Text* kind_;
  kit::Button* open_;
  kit::Button* extract_;
  kit::Text* hint_;
};

class ArchivePanel : public QWidget {
 public:
  // What the body shows.
  enum class Body : std::uint8_t { Loading, Locked, Failed, Listed };

  explicit ArchivePanel(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, const model::ArchiveView& archive);
  [[nodiscard]] Body body() const { return body_; }
  [[nodiscard]] ArchiveHeader& header() { return *header_; }
  [[nodiscard]] ArchiveTable& table() { return *table_; }
  [[nodiscard]] PreviewPanel& preview() { return *preview_; }
  // Why the last entry asked to be opened was not (a disguised program, an extraction that
  // failed); hidden while there is nothing to say.
  [[nodiscard]] kit::Text& open_error() { return *open_error_; }

 private:
  BoxWidget* header_box_;
  ArchiveHeader* header_;
  BoxWidget* open_error_box_;
  kit::Text* open_error_;
  kit::HRule* rule_;
  kit::Text* loading_;
  QWidget* loading_box_;
  PasswordCard* password_;
  QWidget* password_box_;
  FailureCard* failure_;
  QWidget* failure_box_;
  QWidget* listed_;
  ArchiveTable* table_;
  PreviewPanel* preview_;
  Body body_ = Body::Loading;
};

// Under the body of the simple view while the archive is listed: its totals and its test state.
class StatusFooter : public BoxWidget {
 public:
  explicit StatusFooter(QWidget* parent = nullptr);
  void render(const Ctx& ctx, const model::ArchiveView& archive);
  [[nodiscard]] QString totals() const;

 private:
  struct Totals {
    std::uint64_t listing = 0;  // `ArchiveView::listing`: tells listings apart whatever their memory
    const void* nodes = nullptr;
    std::size_t count = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
  };

  kit::Text* totals_;
  QWidget* badge_;
  kit::Icon* badge_icon_;
  kit::Text* badge_text_;
  Totals counted_;
};

// The view-kit forms.
[[nodiscard]] ArchivePanel* archive_panel(const Ctx& ctx, Emit emit, const model::ArchiveView& archive,
                                          QWidget* parent = nullptr);
[[nodiscard]] ArchiveHeader* archive_header(const Ctx& ctx, Emit emit, const model::ArchiveView& archive,
                                            QWidget* parent = nullptr);

}  // namespace app::ui
